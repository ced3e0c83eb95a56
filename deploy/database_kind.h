#pragma once
// The library database kind (Access file or SQL Server) as the settings window sets
// it, and the installation of the library files on a SQL Server as the database jyr.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "deploy/site_deploy.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace platform::db {
class Connection;
}

namespace deploy {

// The settings window's controls of the library kind (page 基本配置); `window` is the
// settings window, the parent of every box, closed once the library is installed.
struct DatabaseKindControls {
  QWidget* window = nullptr;
  QRadioButton* 单选框1ACCESS = nullptr;
  QRadioButton* 单选框2MSSQL = nullptr;
  QPushButton* 按钮测试连接SQL数据库并安装 = nullptr;
  QLineEdit* 编辑框1数据库名 = nullptr;
  SqlLoginControls login;  // 编辑框1服务器名, 编辑框1用户名, 编辑框1密码
};

// The radio rule, after a click changed the selection: the SQL Server fields are
// enabled exactly when MS-SQL is selected, then ACC或SQL is written when `write`.
void applyLibraryKindSelection(const DatabaseKindControls& c, bool write);
void onMsSqlRadioClicked(const DatabaseKindControls& c);
void onAccessRadioClicked(const DatabaseKindControls& c);
// "ACCESS", "SQL" or empty for the selection.
std::string libraryKindText(bool accessSelected, bool msSqlSelected);

// Opens SQL Server connections; tests put a fake in its place.
class SqlServerAccess {
 public:
  virtual ~SqlServerAccess() = default;
  // An empty database means the login's default one. Null when the login fails.
  virtual std::unique_ptr<platform::db::Connection> open(std::string_view server, std::string_view database,
                                                         std::string_view user, std::string_view password) = 0;
};
class OdbcSqlServerAccess : public SqlServerAccess {
 public:
  std::unique_ptr<platform::db::Connection> open(std::string_view server, std::string_view database,
                                                 std::string_view user, std::string_view password) override;
};

inline constexpr std::string_view kInstallLoginFailed =
    "测试连接SQL数据库失败，请看下服务器名、用户名、密码都填写正确吗？数据库正常启动了吗？";
inline constexpr std::string_view kInstallQuestion = "准备安装jyr数据库，选择 是 安装，选择 否 不安装";
inline constexpr std::string_view kInstallAlreadyThere =
    "MS-sql数据库中发现旧的jyr数据库，请先手工分离后再次执行此操作，不会分离请去我的网站主页问题集锦里面查找答案。";
inline constexpr std::string_view kInstallAttachFailed = "安装后的数据库连接失败";
inline constexpr std::string_view kInstallDone = "数据库执行完毕，请重新打开配置项使数据库配置生效。";

enum class InstallOutcome { LoginFailed, Declined, AlreadyAttached, AttachFailed, NotStored, Installed };

// The installation's steps, the caption shown through `setCaption`. AlreadyAttached
// asks for the program to end; Installed asks for the settings window to close. A run
// that fails after its attach (NotStored: the login or db.asp could not be stored, or
// AttachFailed) detaches jyr again and leaves Config.ini and db.asp as they were.
InstallOutcome installSqlLibrary(const SqlLoginBoxes& boxes, SqlServerAccess& server,
                                 const std::function<void(const std::string&)>& setCaption, QWidget* parent = nullptr);

// The attached files, as the server is given them.
std::string libraryDataFileText();  // <run dir>/film/jyr_Data.MDF
std::string libraryLogFileText();   // <run dir>/film/jyr_Log.LDF

// Ends vodmanager (default: the application's event loop ends with the code).
void setProgramEnd(std::function<void(int)> end);  // empty restores the default
void onTestAndInstallSqlClicked(const DatabaseKindControls& c, SqlServerAccess* server = nullptr);

}  // namespace deploy
