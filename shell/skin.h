#pragma once
// Skins: a file in the folder 皮肤 of the run directory holding a Qt style sheet.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Sets the file's style sheet on the application; false when it cannot be read.
bool attachSkin(const std::filesystem::path& file);
// Clears the application's style sheet.
void detachSkin();
// The skin file of a 皮肤 value: <run dir>/皮肤/<name>; empty for an unsafe name.
std::filesystem::path skinFilePath(std::string_view name);

// The first entry of the choice list, standing for no skin.
inline constexpr std::string_view kNoSkin = "无皮肤";

// Names of the regular files ending in ".she" (any case) in <run dir>/皮肤, in the
// order the file system gives them; none when the folder is missing.
std::vector<std::string> skinFileNames();
// What the skin window offers: 无皮肤 and then the skin files; empty without files.
std::vector<std::string> skinChoices();
// The text of the label showing the stored skin: "当前皮肤：<name>" or "当前没有使用皮肤".
std::string skinInUseText();
// Puts on the chosen skin (or takes it off for 无皮肤) and stores the choice in 皮肤.
// An empty choice names no file and stores an empty text. A choice that is not a
// single file name changes nothing. Attaching may fail; the choice is stored all the same.
void changeSkin(std::string_view choice);
// Start-up: attaches the skin stored in 皮肤, when there is one.
void applyStoredSkin();
