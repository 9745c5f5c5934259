#pragma once
// The test model, linked into the test itself: a freshly initialised library with one
// instance, and a recorder of the status texts that instance receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plim.h"
#include "tests/testmodel/testmodel.h"

class TestModel : public ::testing::Test {
 protected:
  void SetUp() override {
    PlimFinalize();
    PlimInitialize();
    testmodel::RestoreLoadValues();
    for (uint32_t& c : testmodel::derivativeCalls) c = 0;
    instance = PlimCreate();
    ASSERT_EQ(instance, 1u);
    messages().clear();
    PlimAddStatusCallback(instance, 0, &RecordStatus);
  }
  void TearDown() override { PlimFinalize(); }

  static std::vector<std::string>& messages() {
    static std::vector<std::string> texts;
    return texts;
  }
  static void RecordStatus(uint32_t, uint32_t, const char* text) { messages().push_back(text); }

  uint32_t instance = 0;
};
