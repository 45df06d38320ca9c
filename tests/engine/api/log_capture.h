#pragma once
#include "core/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

// What the log echoes while fn runs, with every "[label : line]" reduced to "[label]" so that tests can
// compare whole lines without depending on source line numbers.
template <typename F> std::string capturedLog(F&& fn)
{
    logSetConsoleEcho(true);
    testing::internal::CaptureStdout();
    fn();
    const std::string out = testing::internal::GetCapturedStdout();
    logSetConsoleEcho(false);
    return std::regex_replace(out, std::regex(R"(\[([^\]]+?) : +[0-9]+\])"), "[$1]");
}

inline std::string errorLine(const std::string& label, const std::string& message)
{
    return "\033[31m[" + label + "]\"" + message + "\"\033[39m\n";
}

inline std::string warnLine(const std::string& label, const std::string& message)
{
    return "\033[33m[" + label + "]\"" + message + "\"\033[39m\n";
}
