#pragma once
// Thrown inside a thread whose cancellation was requested, at its next safe point.
// It derives from nothing, so no catch of a text or std::exception swallows it; every
// catch-all in the engine and runtime rethrows it.
struct ThreadCancelled {};
