#pragma once
// The program's one form: it hosts the server component on port 8045 and hands every
// connection to the request handler.
#include <string>

#include "vodstream/vcl.h"
#include "vodstream/zqtcpserver.h"

namespace vodstream {

// The port the transfer server listens on (VODSTREAM_PORT replaces it when set).
constexpr uint16_t TRANSFER_SERVER_PORT = 8045;

class TForm1 : public vcl::TForm {
 public:
  explicit TForm1(vcl::TComponent* AOwner);
  ~TForm1() override;

  vcl::TButton* Button1;
  TZqTCPServer* ZqTCPServer1;
  vcl::TTimer* Timer1;

  void FormShow(vcl::TObject* Sender);
  void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
  void ZqTCPSe(TZqTCPServer* avSender, TZqTCPServerConnection* avConnection);
  void Button1Click(vcl::TObject* Sender);
  void FormCreate(vcl::TObject* Sender);
  void Timer1Timer(vcl::TObject* Sender);
};

extern TForm1* Form1;

// The port of the server: 8045, or VODSTREAM_PORT when it holds a port number.
uint16_t ServerPort();

// Connections one peer address may hold at once: 64, or VODSTREAM_PEER_LIMIT when it
// holds a number (0: no cap).
int PeerLimit();

// Connections still reading their request head that the server holds at once: 1024, or
// VODSTREAM_HEAD_ROOM when it holds a number (0: no bound). A new connection that finds the
// room full closes the one longest in its head.
int HeadRoom();

// A folder (not a link) of this account that no other account may enter: mode 0700.
bool IsPrivateFolder(const std::string& Path);
// The folder of the single-instance guard: $XDG_RUNTIME_DIR when it is a private folder,
// else the run directory; never a folder where another account could take it first.
std::string GuardFolder();

// Takes the single-instance guard "myMutex" (an exclusive lock on a file of that name in
// GuardFolder(), held until the process ends). False when another copy holds it.
bool ClaimSingleInstance();

}  // namespace vodstream
