/*
 * Builds the bundles of control pointers that the deploy handlers take from the settings window's
 * public members, and wires the site page's buttons and the LAN domain box to those handlers. The
 * three login boxes are gathered by one function and shared by the database-kind and site-setup
 * bundles. Each button's handler gets a bundle built anew on its click. The hover filter keeps the
 * bundle built when connectSiteControls runs, so the window's controls must already exist at that
 * call.
 */
#include "shell/settings_window_controls.h"

#include <QEvent>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>

#include "deploy/site_servers.h"
#include "shell/settings_window.h"

namespace {

// Runs the LAN domain box's hover handler on each mouse move over the watched object and then
// returns QObject's default answer, so the move is not swallowed and still reaches the box.
class HoverFilter : public QObject {
 public:
  HoverFilter(deploy::SitePageControls c, QObject* parent) : QObject(parent), controls_(std::move(c)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) deploy::onLanDomainBoxHovered(controls_);
    return QObject::eventFilter(watched, event);
  }

 private:
  // A copy taken at construction: pointers replaced in the window afterwards are not seen here.
  deploy::SitePageControls controls_;
};

}  // namespace

// Server name, user name and password, in the struct's order; the database name box is not part of
// the login and is set on the database-kind bundle by itself.
deploy::SqlLoginControls sqlLoginControls(SettingsWindow& w) {
  return {w.编辑框1服务器名, w.编辑框1用户名, w.编辑框1密码};
}

deploy::DatabaseKindControls databaseKindControls(SettingsWindow& w) {
  deploy::DatabaseKindControls c;
  c.window = &w;
  c.单选框1ACCESS = w.单选框1ACCESS;
  c.单选框2MSSQL = w.单选框2MSSQL;
  c.按钮测试连接SQL数据库并安装 = w.按钮测试连接SQL数据库并安装;
  c.编辑框1数据库名 = w.编辑框1数据库名;
  c.login = sqlLoginControls(w);
  return c;
}

deploy::SiteSetupControls siteSetupControls(SettingsWindow& w) {
  deploy::SiteSetupControls c;
  c.window = &w;
  c.编辑框电影存储盘符 = w.编辑框电影存储盘符;
  c.组合框几号服务器 = w.组合框几号服务器;
  c.组合框内网ip = w.组合框内网ip;
  c.编辑框内网端口 = w.编辑框内网端口;
  c.编辑框外网ip地址 = w.编辑框外网ip地址;
  c.编辑框外网端口 = w.编辑框外网端口;
  c.超级列表框1服务器IP和端口 = w.超级列表框1服务器IP和端口;
  c.超级列表框1虚拟目录 = w.超级列表框1虚拟目录;
  c.按钮3自动修改IP和端口 = w.按钮3自动修改IP和端口;
  c.标签1正在设置网站 = w.标签1正在设置网站;
  c.login = sqlLoginControls(w);
  return c;
}

deploy::SitePageControls sitePageControls(SettingsWindow& w) {
  deploy::SitePageControls c;
  c.window = &w;
  c.编辑框1公告 = w.编辑框1公告;
  c.编辑框2网站标题 = w.编辑框2网站标题;
  c.编辑框3网站logo = w.编辑框3网站logo;
  c.组合框1 = w.组合框1;
  c.组合框2 = w.组合框2;
  c.组合框3 = w.组合框3;
  c.组合框4 = w.组合框4;
  c.选择框3启用外网观看 = w.选择框3启用外网观看;
  c.选择框3启用顾客下载影片 = w.选择框3启用顾客下载影片;
  c.选择框3启用用户播放记录 = w.选择框3启用用户播放记录;
  c.选择框3启用午夜剧场 = w.选择框3启用午夜剧场;
  c.选择框3启用用户点播模式 = w.选择框3启用用户点播模式;
  c.选择框3启用自定义类型 = w.选择框3启用自定义类型;
  c.组合框播放器 = w.组合框播放器;
  c.选择框启用内网域名 = w.选择框启用内网域名;
  c.编辑框内网域名 = w.编辑框内网域名;
  c.customTypeBoxes = w.customTypeBoxes;
  c.超级列表框1模板 = w.超级列表框1模板;
  return c;
}

// Each lambda captures only the window's address and uses the window as the connection's context,
// so every connection is dropped with the window, and the bundle each handler gets reflects the
// members at the time of the click.
void connectSiteControls(SettingsWindow& w) {
  using namespace deploy;
  SettingsWindow* p = &w;
  QObject::connect(w.按钮添加IP和端口, &QPushButton::clicked, p, [p] { onAddServerClicked(siteSetupControls(*p)); });
  QObject::connect(w.按钮删除IP和端口, &QPushButton::clicked, p, [p] { onDeleteServersClicked(siteSetupControls(*p)); });
  QObject::connect(w.按钮3自动添加全部虚拟目录, &QPushButton::clicked, p, [p] { onAddVirtualDirsClicked(siteSetupControls(*p)); });
  QObject::connect(w.按钮3删除全部虚拟目录, &QPushButton::clicked, p, [p] { onDeleteAllVirtualDirsClicked(siteSetupControls(*p)); });
  QObject::connect(w.按钮4添加新模板, &QPushButton::clicked, p, [p] { onAddTemplateClicked(sitePageControls(*p)); });
  QObject::connect(w.按钮4设置默认模板, &QPushButton::clicked, p, [p] { onSetDefaultTemplateClicked(sitePageControls(*p)); });
  QObject::connect(w.按钮4删除模板, &QPushButton::clicked, p, [p] { onDeleteTemplateClicked(sitePageControls(*p)); });
  QObject::connect(w.按钮3, &QPushButton::clicked, p, [p] { onGetWanIpClicked(siteSetupControls(*p)); });
  QObject::connect(w.按钮4保存公告标题logo, &QPushButton::clicked, p, [p] { onSaveSiteSettingsClicked(sitePageControls(*p)); });
  // Without mouse tracking the box would send MouseMove only while a button is held; the filter is
  // parented to the box, so it is deleted with it.
  w.编辑框内网域名->setMouseTracking(true);
  w.编辑框内网域名->installEventFilter(new HoverFilter(sitePageControls(w), w.编辑框内网域名));
}
