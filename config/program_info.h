#pragma once
// Fixed texts of the build.

// The program's version, compared by exact text with the newest version the
// announcement service names.
inline constexpr char PROGRAM_VERSION[] = "2.0.1";
// The main window's caption and the tray icon's tip.
inline constexpr char kProductTitle[] = "澜岳影视管理平台";
// Shown in place of the announcement when the service does not answer.
inline constexpr char kOfflineNotice[] = "公告服务暂时无法连接，系统以离线方式运行。";
