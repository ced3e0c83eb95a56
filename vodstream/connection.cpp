/*
 * Drives one accepted non-blocking socket from request head to answer. readHead feeds received
 * bytes to the head reader until the head is whole; setAnswer then replaces the reader, and send
 * pushes the head, the text and the file bytes, in that order. File bytes go out only when they
 * are known to be in the page cache. When they are not, send returns Read, a disk reader brings
 * the piece in, and pieceRead moves cachedUntil_ forward before the loop calls send again.
 */
#include "vodstream/connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "vodstream/disk_readers.h"

namespace vodstream {

// Appends at the tail; on an empty list first_ takes c as well. The old links of c are
// overwritten, so it must be out of any other list.
void ConnectionList::pushBack(Connection* c) {
  c->list = this;
  c->prev = last_;
  c->next = nullptr;
  (last_ ? last_->next : first_) = c;
  last_ = c;
}

// A missing neighbour means c was the head or tail, so first_ or last_ moves instead; c must be in
// this list.
void ConnectionList::remove(Connection* c) {
  (c->prev ? c->prev->next : first_) = c->next;
  (c->next ? c->next->prev : last_) = c->prev;
  c->prev = c->next = nullptr;
  c->list = nullptr;
}

namespace {
std::atomic<uint64_t> serials{0};
}

// Serials start at 1 and the atomic counter keeps them distinct across loop threads.
Connection::Connection(UniqueFd socket, uint32_t peer, int64_t acceptedAt)
    : serial(serials.fetch_add(1) + 1),
      socket_(std::move(socket)),
      peer_(peer),
      acceptedAt_(acceptedAt),
      reader_(std::make_unique<HeadReader>()) {}

Connection::Step Connection::readHead() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(socket_.get(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Step::Wait : Step::Close;
    }
    if (n == 0) return Step::Close;  // the peer went before its head was whole
    const HeadState s = reader_->add(std::string_view(buf, static_cast<size_t>(n)));
    if (s == HeadState::Complete) return Step::HeadDone;
    if (headFailed(s)) return Step::Close;
    // A short read emptied the socket: new bytes wake the loop again.
    if (static_cast<size_t>(n) < sizeof buf) return Step::Wait;
  }
}

void Connection::setAnswer(Answer answer) {
  answer_ = std::move(answer);
  // Shared ownership lets file() hand a weak pointer to a disk reader.
  if (answer_.file) file_ = std::make_shared<const UniqueFd>(std::move(answer_.file));
  // Nothing from the offset on is known to be cached, so the first file send checks a piece.
  cachedUntil_ = answer_.offset;
  // head() must not be called after this.
  reader_.reset();
  sending = true;
}

Connection::Step Connection::sendBytes(const char* data, size_t size, size_t& sent, bool more, bool& progressed) {
  while (sent < size) {
    // MSG_MORE holds back a short segment while more follows. MSG_NOSIGNAL turns a gone peer into
    // an error, ending in Close, instead of a signal.
    const ssize_t n = ::send(socket_.get(), data + sent, size - sent, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Step::Wait : Step::Close;
    }
    sent += static_cast<size_t>(n);
    handed_.fetch_add(n, std::memory_order_relaxed);
    progressed = true;
  }
  return Step::Done;
}

bool Connection::acknowledgedMore() {
  int unacknowledged = 0;  // bytes in the send queue, sent or not
  if (::ioctl(socket_.get(), SIOCOUTQ, &unacknowledged) != 0) return false;
  const int64_t handed = handed_.load(std::memory_order_relaxed);
  // For example, 10000 handed with 3000 still queued gives 7000 acknowledged.
  const int64_t acknowledged = handed - unacknowledged;
  const bool counted = handedAtCount_ == handed;
  handedAtCount_ = handed;
  // Bytes handed since the last count only renew it; true needs no new bytes and a larger
  // acknowledged count.
  if (counted && acknowledged <= acknowledged_) return false;
  acknowledged_ = acknowledged;
  return counted;
}

int64_t Connection::pieceLength() const { return std::min(answer_.count, kFilePiece); }

Connection::Step Connection::send(bool& progressed) {
  // The head carries MSG_MORE only when a body follows it.
  const bool body = !answer_.text.empty() || answer_.count > 0;
  Step s = sendBytes(answer_.head.data(), answer_.head.size(), headSent_, body, progressed);
  if (s != Step::Done) return s;
  s = sendBytes(answer_.text.data(), answer_.text.size(), textSent_, false, progressed);
  if (s != Step::Done) return s;
  return sendFile(progressed);
}

Connection::Step Connection::sendFile(bool& progressed) {
  while (answer_.count > 0 || copySent_ < copy_.size()) {
    if (copySent_ < copy_.size()) {
      // Copied bytes go out before the next read, so the file's order holds.
      const Step s = sendBytes(copy_.data(), copy_.size(), copySent_, answer_.count > 0, progressed);
      if (s != Step::Done) return s;
      copy_.clear();
      copySent_ = 0;
      continue;
    }
    // With offset 0 and count 5 MiB, bytes 0 to 2 MiB must be cached first; sendfile then takes
    // them, and reaching cachedUntil_ checks the next piece.
    if (answer_.offset >= cachedUntil_) {
      if (!inPageCache(file_->get(), answer_.offset, pieceLength())) return Step::Read;
      pieceRead();
    }
    // At most a piece a call: the loop goes on to its other connections in between.
    const size_t want = static_cast<size_t>(std::min(answer_.count, cachedUntil_ - answer_.offset));
    if (!copying_) {
      off_t off = static_cast<off_t>(answer_.offset);
      const ssize_t n = ::sendfile(socket_.get(), file_->get(), &off, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Step::Wait;
        // These errors mean the file takes no sendfile: the rest of the answer is copied.
        if (errno == EINVAL || errno == ENOSYS) {
          copying_ = true;
          continue;
        }
        return Step::Close;
      }
      if (n == 0) return Step::Close;  // the file ended early: the body stays short
      answer_.offset += n;
      answer_.count -= n;
      handed_.fetch_add(n, std::memory_order_relaxed);
      progressed = true;
      continue;
    }
    // Copied by reads and sends, for files that sendfile does not take.
    copy_.resize(std::min<size_t>(want, 64 * 1024));
    ssize_t n;
    do {
      n = ::pread(file_->get(), copy_.data(), copy_.size(), static_cast<off_t>(answer_.offset));
    } while (n < 0 && errno == EINTR);
    // A file that ends early or fails to read ends the exchange.
    if (n <= 0) return Step::Close;
    copy_.resize(static_cast<size_t>(n));
    answer_.offset += n;
    answer_.count -= n;
  }
  return Step::Done;
}

}  // namespace vodstream
