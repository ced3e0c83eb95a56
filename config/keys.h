#pragma once
// The keys of Config.ini (section 主要配置), each with its one default: the value every
// reader takes, and the settings window shows, while the key (or the file) is missing.
// Each constant is named as its key.
#include <array>
#include <string>
#include <string_view>

namespace keys {

struct Key {
  std::string_view name;
  std::string_view defaultValue;
  constexpr operator std::string_view() const { return name; }
};

// A key of a family (one per category or per drive) with the family's default.
struct FamilyKey {
  std::string name;
  std::string_view defaultValue;
  operator std::string_view() const { return name; }
  friend bool operator==(const FamilyKey& a, std::string_view b) { return a.name == b; }
};

// A key as a reader takes it, fixed or of a family; only for the length of a call.
struct KeyRef {
  std::string_view name;
  std::string_view defaultValue;
  constexpr KeyRef(const Key& k) : name(k.name), defaultValue(k.defaultValue) {}  // NOLINT: implicit
  KeyRef(const FamilyKey& k) : name(k.name), defaultValue(k.defaultValue) {}       // NOLINT: implicit
};

// Database and basic settings.
inline constexpr Key ACC或SQL{"ACC或SQL", "ACCESS"};
inline constexpr Key 服务器名{"服务器名", "未配置"};
inline constexpr Key 数据库名{"数据库名", "未配置"};
inline constexpr Key 用户名{"用户名", "未配置"};
inline constexpr Key 密码{"密码", "未配置"};            // protected
inline constexpr Key 队列库密码{"队列库密码", "tomfelrik"};  // protected
inline constexpr Key 服务器ID号{"服务器ID号", "1"};
inline constexpr Key 开机自动运行{"开机自动运行", "假"};
inline constexpr Key 皮肤{"皮肤", ""};

// Download and storage.
inline constexpr Key 同时下载数{"同时下载数", "3"};
inline constexpr Key 临时下载目录{"临时下载目录", ""};
inline constexpr Key 电影存储盘符{"电影存储盘符", "D"};
inline constexpr Key 每个存储磁盘保留的空间{"每个存储磁盘保留的空间", "2"};
inline constexpr Key 启用下载类型分盘存储{"启用下载类型分盘存储", "假"};
inline constexpr Key 启用时间控制{"启用时间控制", "假"};
inline constexpr Key 分时段下载{"分时段下载", "0-00-23-59"};
inline constexpr Key 入库类型{"入库类型", "rmvb|rm"};

// Full-automatic mode and collection.
inline constexpr Key 启用自动下载和入库{"启用自动下载和入库", "假"};
// On, so that the full-automatic master switch alone collects; it acts only with it.
inline constexpr Key 自动加队列任务{"自动加队列任务", "真"};
inline constexpr Key 自动加队列任务周期{"自动加队列任务周期", "25"};

// Filters.
inline constexpr Key 综艺片期数过滤规则{"综艺片期数过滤规则", "0"};
inline constexpr Key 过滤影片格式{"过滤影片格式", ""};
inline constexpr Key 过滤关键字{"过滤关键字", ""};
inline constexpr Key 补连续剧{"补连续剧", "假"};
inline constexpr Key 补综艺片{"补综艺片", "假"};
inline constexpr Key 补动画片{"补动画片", "假"};
inline constexpr Key 补音乐MV{"补音乐MV", "假"};

// Automatic deletion.
inline constexpr Key 启用自动删片{"启用自动删片", "假"};
inline constexpr Key 优先删除{"优先删除", "连续剧"};
inline constexpr Key 影片更新时间大于天{"影片更新时间大于天", "30"};
inline constexpr Key 影片点播次数少于{"影片点播次数少于", "100"};

// Site.
inline constexpr Key 启用午夜剧场{"启用午夜剧场", "假"};
inline constexpr Key 午夜剧场时间控制{"午夜剧场时间控制", "0-0-0-0"};

// Addresses of outside services.
inline constexpr Key 资源站地址{"资源站地址", ""};
inline constexpr Key 采集列表路径{"采集列表路径", ""};
inline constexpr Key 分类列表路径{"分类列表路径", ""};
inline constexpr Key 地区列表路径{"地区列表路径", ""};
inline constexpr Key 搜索路径{"搜索路径", ""};
inline constexpr Key 服务地址{"服务地址", ""};
inline constexpr Key 服务页面{"服务页面", ""};
inline constexpr Key 产品识别码{"产品识别码", ""};
// Without it: an update service on this machine.
inline constexpr Key 更新定位地址{"更新定位地址", "http://127.0.0.1/jyr/1.asp"};
// The publisher's Ed25519 public key that a downloaded update must be signed with:
// Base64 of the 32 raw key bytes or of its DER SubjectPublicKeyInfo. None ships; without
// it every update is refused.
inline constexpr Key 更新公钥{"更新公钥", ""};

// The twelve category names as the key families spell them.
inline constexpr std::array<std::string_view, 12> categoryNames = {
    "动作片", "喜剧片", "爱情片", "动画片", "恐怖片", "科幻片",
    "战争片", "剧情片", "连续剧", "综艺片", "音乐MV", "720P高清"};

// Every fixed key, for walking the table.
inline constexpr std::array kFixedKeys = {
    ACC或SQL, 服务器名, 数据库名, 用户名, 密码, 队列库密码, 服务器ID号, 开机自动运行, 皮肤,
    同时下载数, 临时下载目录, 电影存储盘符, 每个存储磁盘保留的空间, 启用下载类型分盘存储, 启用时间控制, 分时段下载, 入库类型,
    启用自动下载和入库, 自动加队列任务, 自动加队列任务周期,
    综艺片期数过滤规则, 过滤影片格式, 过滤关键字, 补连续剧, 补综艺片, 补动画片, 补音乐MV,
    启用自动删片, 优先删除, 影片更新时间大于天, 影片点播次数少于,
    启用午夜剧场, 午夜剧场时间控制,
    资源站地址, 采集列表路径, 分类列表路径, 地区列表路径, 搜索路径, 服务地址, 服务页面, 产品识别码, 更新定位地址, 更新公钥};

// Key families and their defaults.
inline constexpr std::string_view kAllCategoryFlagsOn = "真|真|真|真|真|真|真|真";
// <cat>: CategoryFilterFlags, every flag on.
inline FamilyKey category(std::string_view cat) { return {std::string(cat), kAllCategoryFlagsOn}; }
// <cat>优先级: collection priority 1.
inline FamilyKey priority(std::string_view cat) { return {std::string(cat) + "优先级", "1"}; }
// <cat>年份过滤: every year collected.
inline FamilyKey yearFilter(std::string_view cat) { return {std::string(cat) + "年份过滤", "0"}; }
// <cat>大小屏蔽规则: no size too small.
inline FamilyKey sizeRule(std::string_view cat) { return {std::string(cat) + "大小屏蔽规则", "0"}; }
// 补<cat>: off.
inline FamilyKey fillOnly(std::string_view cat) { return {"补" + std::string(cat), "假"}; }
// <L>盘下载类型: no category.
inline FamilyKey driveCategories(std::string_view letter) { return {std::string(letter) + "盘下载类型", ""}; }
inline FamilyKey driveCategories(char letter) { return driveCategories(std::string_view(&letter, 1)); }

}  // namespace keys
