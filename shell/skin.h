#pragma once
// Skins: a file in the folder 皮肤 of the run directory holding a Qt style sheet.
#include <filesystem>
#include <string_view>

// Sets the file's style sheet on the application; false when it cannot be read.
bool attachSkin(const std::filesystem::path& file);
// Clears the application's style sheet.
void detachSkin();
// The skin file of a 皮肤 value: <run dir>/皮肤/<name>; empty for an unsafe name.
std::filesystem::path skinFilePath(std::string_view name);
