#pragma once
// What a piece of code writes to the process's standard output and error, caught at the
// file descriptors, so that output of foreign code (written by any means) shows too.
#include <unistd.h>

#include <cstdio>
#include <string>

// Everything written to the process's standard output and error while it lives.
class CapturedOutput {
public:
    CapturedOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (!file_)
            return;
        saved_[0] = dup(1);
        saved_[1] = dup(2);
        dup2(fileno(file_), 1);
        dup2(fileno(file_), 2);
    }
    ~CapturedOutput()
    {
        Restore();
        if (file_)
            std::fclose(file_);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string Text()
    {
        Restore();
        std::string text;
        if (!file_)
            return "(standard output could not be caught)";
        std::rewind(file_);
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text.append(buffer, n);
        return text;
    }

private:
    void Restore()
    {
        if (saved_[0] < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_[0], 1);
        dup2(saved_[1], 2);
        close(saved_[0]);
        close(saved_[1]);
        saved_[0] = saved_[1] = -1;
    }
    FILE* file_;
    int saved_[2] = {-1, -1};
};

// What f printed to standard output and error while it ran.
template <class F>
std::string Printed(F f)
{
    CapturedOutput output;
    f();
    return output.Text();
}
