/*
 * Chooses the answer to a request head: an error status, the built-in page, or a movie file with
 * the byte range that fileAnswer picks from the head's date and range.
 */
#include "vodstream/exchange.h"

#include "vodstream/movie_files.h"
#include "vodstream/response.h"

namespace vodstream {

Answer answerRequest(const RequestHead& request) {
  Answer a;
  if (request.method != "GET") {
    a.head = statusHead(405, "Method Not Allowed");
    return a;
  }
  if (request.target == "/") {
    a.head = pageHead();
    a.text = defaultPage();
    return a;
  }
  // An empty path counts as missing without any file being opened.
  const std::string path = decodeBlanks(extractMoviePath(request.target));
  MovieFile file;
  const Lookup found = path.empty() ? Lookup::Missing : openMovieFile(path, file);
  if (found == Lookup::Refused) logRefusedTarget(request.target);
  if (found != Lookup::Found) {
    a.head = statusHead(404, "Not Found");
    return a;
  }
  FileAnswer f = fileAnswer(file.size, file.mtime, file.name, request.ifModifiedSince, request.rangeStart,
                            rangeCount(request.rangeStart, request.rangeEnd));
  a.head = std::move(f.head);
  // With no body bytes, the answer keeps no file and count stays 0, so sending ends after the
  // head.
  if (f.count > 0) {
    a.file = std::move(file.fd);
    a.offset = f.offset;
    a.count = f.count;
  }
  return a;
}

}  // namespace vodstream
