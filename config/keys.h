#pragma once
// The keys of Config.ini (section 主要配置). Each constant is named as its key.
#include <array>
#include <string>
#include <string_view>

namespace keys {

// Database and basic settings.
inline constexpr std::string_view ACC或SQL = "ACC或SQL";
inline constexpr std::string_view 服务器名 = "服务器名";
inline constexpr std::string_view 数据库名 = "数据库名";
inline constexpr std::string_view 用户名 = "用户名";
inline constexpr std::string_view 密码 = "密码";            // protected
inline constexpr std::string_view 队列库密码 = "队列库密码";  // protected
inline constexpr std::string_view 服务器ID号 = "服务器ID号";
inline constexpr std::string_view 开机自动运行 = "开机自动运行";
inline constexpr std::string_view 皮肤 = "皮肤";

// Download and storage.
inline constexpr std::string_view 同时下载数 = "同时下载数";
inline constexpr std::string_view 临时下载目录 = "临时下载目录";
inline constexpr std::string_view 电影存储盘符 = "电影存储盘符";
inline constexpr std::string_view 每个存储磁盘保留的空间 = "每个存储磁盘保留的空间";
inline constexpr std::string_view 启用下载类型分盘存储 = "启用下载类型分盘存储";
inline constexpr std::string_view 启用时间控制 = "启用时间控制";
inline constexpr std::string_view 分时段下载 = "分时段下载";
inline constexpr std::string_view 入库类型 = "入库类型";

// Full-automatic mode and collection.
inline constexpr std::string_view 启用自动下载和入库 = "启用自动下载和入库";
inline constexpr std::string_view 自动加队列任务 = "自动加队列任务";
inline constexpr std::string_view 自动加队列任务周期 = "自动加队列任务周期";

// Filters.
inline constexpr std::string_view 综艺片期数过滤规则 = "综艺片期数过滤规则";
inline constexpr std::string_view 过滤影片格式 = "过滤影片格式";
inline constexpr std::string_view 过滤关键字 = "过滤关键字";
inline constexpr std::string_view 补连续剧 = "补连续剧";
inline constexpr std::string_view 补综艺片 = "补综艺片";
inline constexpr std::string_view 补动画片 = "补动画片";
inline constexpr std::string_view 补音乐MV = "补音乐MV";

// Automatic deletion.
inline constexpr std::string_view 启用自动删片 = "启用自动删片";
inline constexpr std::string_view 优先删除 = "优先删除";
inline constexpr std::string_view 影片更新时间大于天 = "影片更新时间大于天";
inline constexpr std::string_view 影片点播次数少于 = "影片点播次数少于";

// Site.
inline constexpr std::string_view 启用午夜剧场 = "启用午夜剧场";
inline constexpr std::string_view 午夜剧场时间控制 = "午夜剧场时间控制";

// Addresses of outside services.
inline constexpr std::string_view 资源站地址 = "资源站地址";
inline constexpr std::string_view 采集列表路径 = "采集列表路径";
inline constexpr std::string_view 分类列表路径 = "分类列表路径";
inline constexpr std::string_view 地区列表路径 = "地区列表路径";
inline constexpr std::string_view 搜索路径 = "搜索路径";
inline constexpr std::string_view 服务地址 = "服务地址";
inline constexpr std::string_view 服务页面 = "服务页面";
inline constexpr std::string_view 产品识别码 = "产品识别码";
inline constexpr std::string_view 更新定位地址 = "更新定位地址";
// The publisher's Ed25519 public key that a downloaded update must be signed with:
// Base64 of the 32 raw key bytes or of its DER SubjectPublicKeyInfo. None ships; without
// it every update is refused.
inline constexpr std::string_view 更新公钥 = "更新公钥";

// The twelve category names as the key families spell them.
inline constexpr std::array<std::string_view, 12> categoryNames = {
    "动作片", "喜剧片", "爱情片", "动画片", "恐怖片", "科幻片",
    "战争片", "剧情片", "连续剧", "综艺片", "音乐MV", "720P高清"};

// Key families.
inline std::string category(std::string_view cat) { return std::string(cat); }  // <cat>: CategoryFilterFlags
inline std::string priority(std::string_view cat) { return std::string(cat) + "优先级"; }        // <cat>优先级
inline std::string yearFilter(std::string_view cat) { return std::string(cat) + "年份过滤"; }    // <cat>年份过滤
inline std::string sizeRule(std::string_view cat) { return std::string(cat) + "大小屏蔽规则"; }  // <cat>大小屏蔽规则
inline std::string fillOnly(std::string_view cat) { return "补" + std::string(cat); }            // 补<cat>
inline std::string driveCategories(char letter) { return std::string(1, letter) + "盘下载类型"; }  // <L>盘下载类型

}  // namespace keys
