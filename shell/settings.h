#pragma once
// Config.ini in the run directory, section 主要配置. One key per call, read afresh.
#include <string>
#include <string_view>

std::string readSetting(std::string_view key, std::string_view defaultValue);
void writeSetting(std::string_view key, std::string_view value);
std::string readProtectedSetting(std::string_view key, std::string_view defaultValue);
void writeProtectedSetting(std::string_view key, std::string_view value);
