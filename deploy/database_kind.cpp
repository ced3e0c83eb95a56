/*
 * Switches the settings window between an Access and a SQL Server library, and installs the
 * library files on a SQL Server by attaching them as database jyr. Both radio handlers go through
 * applyLibraryKindSelection, which enables the SQL fields and may write the kind setting.
 * installSqlLibrary runs a fixed sequence: login test, a yes/no question, a check for an existing
 * jyr, the attach through master, a reopen of jyr, then storing the password, site file and
 * settings, detaching again if a later step fails. The button handler turns the outcome into
 * ending the program or closing the window; the program-end hook is shared state behind a mutex.
 */
#include "deploy/database_kind.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/db/connection.h"
#include "platform/odbc/odbc_database.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"
#include "config/database.h"
#include "config/keys.h"
#include "config/settings.h"

namespace deploy {
namespace {

using platform::q;

// Guards programEnd, so setProgramEnd and endProgram can run on different threads.
std::mutex endMutex;
// A function-local static holds the hook given to setProgramEnd; it is empty until one is set.
std::function<void(int)>& programEnd() {
  static std::function<void(int)> end;
  return end;
}

void endProgram(int code) {
  // The hook is copied under the lock and called outside it, so a hook that itself calls
  // setProgramEnd does not block on endMutex.
  std::function<void(int)> end;
  {
    std::lock_guard lock(endMutex);
    end = programEnd();
  }
  if (end) {
    end(code);
  } else {
    // With no hook installed, the Qt event loop ends with the code.
    QCoreApplication::exit(code);
  }
}

}  // namespace

// Access wins when both flags are set, and neither flag gives an empty string, e.g. (false, false)
// yields "".
std::string libraryKindText(bool accessSelected, bool msSqlSelected) {
  if (accessSelected) return "ACCESS";
  if (msSqlSelected) return "SQL";
  return {};
}

void applyLibraryKindSelection(const DatabaseKindControls& c, bool write) {
  const bool sql = c.单选框2MSSQL->isChecked();
  // The five SQL Server widgets, the install button and the database-name box among them, follow
  // the MS-SQL radio, so with Access selected all of them are disabled.
  for (QWidget* field : std::initializer_list<QWidget*>{c.按钮测试连接SQL数据库并安装, c.login.编辑框1服务器名,
                                                         c.编辑框1数据库名, c.login.编辑框1用户名, c.login.编辑框1密码}) {
    field->setEnabled(sql);
  }
  if (write) writeSetting(keys::ACC或SQL, libraryKindText(c.单选框1ACCESS->isChecked(), sql));
}

// Writes only when MS-SQL ended up checked; a click that leaves it unchecked changes just the
// enabled state.
void onMsSqlRadioClicked(const DatabaseKindControls& c) { applyLibraryKindSelection(c, c.单选框2MSSQL->isChecked()); }
// Writes only when MS-SQL is unchecked; the written text is then ACCESS if that radio is checked,
// else empty.
void onAccessRadioClicked(const DatabaseKindControls& c) { applyLibraryKindSelection(c, !c.单选框2MSSQL->isChecked()); }

std::unique_ptr<platform::db::Connection> OdbcSqlServerAccess::open(std::string_view server, std::string_view database,
                                                                    std::string_view user, std::string_view password) {
  auto c = platform::odbc::openSqlServer(server, database, user, password);
  // A connection object that did not actually open is dropped, so callers see either null or an
  // open connection.
  if (c && !c->isOpen()) c.reset();
  return c;
}

std::string libraryDataFileText() { return platform::pathText(platform::runPath("film", "jyr_Data.MDF")); }
std::string libraryLogFileText() { return platform::pathText(platform::runPath("film", "jyr_Log.LDF")); }

InstallOutcome installSqlLibrary(const SqlLoginBoxes& boxes, SqlServerAccess& server,
                                 const std::function<void(const std::string&)>& setCaption, QWidget* parent) {
  auto caption = [&](std::string_view s) {
    if (setCaption) setCaption(std::string(s));
  };
  auto& boxesLayer = platform::messageBoxes();
  caption("正在测试连通性...");
  // An empty database name tests only the login, against its default database.
  auto test = server.open(boxes.server, "", boxes.user, boxes.password);
  if (!test) {
    caption("连通性测试失败");
    boxesLayer.information(q("填写的信息至少一项不正确"), q(kInstallLoginFailed), parent);
    return InstallOutcome::LoginFailed;
  }
  closeDatabase(test);
  caption("连通性测试OK");
  if (!boxesLayer.askYesNo(q("安装数据库"), q(kInstallQuestion), parent)) return InstallOutcome::Declined;

  // If jyr opens, it is already attached; the install stops so the old one is left alone, and the
  // button handler then ends the program.
  if (auto existing = server.open(boxes.server, "jyr", boxes.user, boxes.password)) {
    closeDatabase(existing);
    caption("正在检查同名数据库");
    boxesLayer.information(q("安装失败,程序先退出"), q(kInstallAlreadyThere), parent);
    return InstallOutcome::AlreadyAttached;
  }

  caption("正在安装SQL数据库。。。");
  bool attached = false;
  if (auto master = server.open(boxes.server, "master", boxes.user, boxes.password)) {
    // The attach runs through master with bound parameters: the name jyr and the two file paths
    // under the run directory's film folder. A result of zero or more counts as success and is
    // kept so that undoAttach knows whether there is anything to take back.
    attached = master->exec("exec sp_attach_db @dbname=?, @filename1=?, @filename2=?",
                            {std::string("jyr"), libraryDataFileText(), libraryLogFileText()}) >= 0;
    // The 2000 ms pause goes through the current clock, so a fake clock records it without
    // waiting.
    platform::currentClock().sleepFor(2000);
    caption("安装完毕");
    closeDatabase(master);
  } else {
    // Gets the same pause and caption when master cannot be opened; attached stays false, and the
    // reopen below decides the outcome.
    platform::currentClock().sleepFor(2000);
    caption("安装完毕");
  }
  // A failed installation takes back the attach it made, so that the next one does not
  // find an old jyr; the text says what became of it.
  auto undoAttach = [&]() -> std::string {
    // Nothing was attached in this run, so the message gets no extra text.
    if (!attached) return {};
    bool detached = false;
    if (auto master = server.open(boxes.server, "master", boxes.user, boxes.password)) {
      detached = master->exec("exec sp_detach_db @dbname=?", {std::string("jyr")}) >= 0;
      closeDatabase(master);
    }
    // The returned text is appended to the failure message; if the detach failed, it tells the
    // user to detach by hand.
    if (detached) return "本次附加的jyr数据库已分离。";
    return "本次附加的jyr数据库未能分离，请先在SQL Server中执行 exec sp_detach_db 'jyr' 将它分离。";
  };

  // Reopening jyr is the real check that the attach worked, whatever the exec returned.
  auto installed = server.open(boxes.server, "jyr", boxes.user, boxes.password);
  if (!installed) {
    const std::string undone = undoAttach();
    // With no attach in this run, only kInstallAttachFailed is shown; otherwise the undo result
    // and a retry hint are appended.
    boxesLayer.information(q("可能没安装数据库"),
                           q(undone.empty() ? std::string(kInstallAttachFailed)
                                            : std::string(kInstallAttachFailed) + "。" + undone + "请排除问题后重新安装。"),
                           parent);
    return InstallOutcome::AttachFailed;
  }
  closeDatabase(installed);

  // What the site and vodmanager need is stored whole or not at all.
  std::string why, problem;
  // The password is sealed first; the reason for a failure lands in why.
  const std::optional<std::string> sealed = protectedSettingText(boxes.password, &why);
  // A snapshot of db.asp, so it can be put back if the settings write fails after the site file
  // was already rewritten.
  const std::optional<std::string> oldSiteFile = readSiteConnectionFile();
  // Each step runs only after the earlier one succeeded, so db.asp is not touched when sealing
  // fails and the settings are not touched when db.asp fails.
  if (!sealed) {
    problem = "密码未能保存：" + why;
  } else if (!writeSiteConnectionFile(boxes)) {
    problem = "网站连接文件db.asp未能写入（" + platform::pathText(platform::runPath("网站目录")) + "）";
  } else if (!writeSettings({{std::string(keys::服务器名), boxes.server},
                             {std::string(keys::数据库名), "jyr"},
                             {std::string(keys::用户名), boxes.user},
                             {std::string(keys::密码), *sealed}})) {
    problem = "登录信息未能写入" + platform::pathText(configFilePath());
    // The site file was already rewritten; restoring it keeps db.asp matching the unchanged
    // Config.ini.
    restoreSiteConnectionFile(oldSiteFile);
  }
  if (!problem.empty()) {
    // undoAttach runs while this message is built, so jyr is detached before the warning appears.
    boxesLayer.warning(q(platform::kHintTitle), q("数据库没有安装：" + problem + "。" + undoAttach() + "请排除问题后重新安装。"),
                       parent);
    return InstallOutcome::NotStored;
  }
  // The login is loaded only after every piece of it is stored.
  loadSqlServerLogin();
  boxesLayer.information(q(platform::kDoneTitle), q(kInstallDone), parent);
  return InstallOutcome::Installed;
}

// Passing an empty function brings back the default, QCoreApplication::exit.
void setProgramEnd(std::function<void(int)> end) {
  std::lock_guard lock(endMutex);
  programEnd() = std::move(end);
}

void onTestAndInstallSqlClicked(const DatabaseKindControls& c, SqlServerAccess* server) {
  // The ODBC access is used only when no server is passed in.
  OdbcSqlServerAccess odbc;
  QPushButton* button = c.按钮测试连接SQL数据库并安装;
  auto outcome = installSqlLibrary(
      loginBoxes(c.login), server ? *server : odbc,
      [button](const std::string& s) {
        button->setText(q(s));
        button->repaint();
      },
      c.window);
  // AlreadyAttached ends the program with code 0 and Installed closes the settings window; every
  // other outcome leaves the window open.
  if (outcome == InstallOutcome::AlreadyAttached) {
    endProgram(0);
  } else if (outcome == InstallOutcome::Installed) {
    c.window->close();
  }
}

}  // namespace deploy
