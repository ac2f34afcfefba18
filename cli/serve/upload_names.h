// What becomes of the name a client gives its file. The name is shown and
// names the downloads; it never becomes a path: uploads are stored under
// numbers of the server's own.
#pragma once

#include <string>

// The extension stored with an upload, with its dot (".mp3"): the client's
// last extension when it is 1 to 8 ASCII letters or digits (all FFmpeg
// needs to guess a format), else "".
std::string upload_extension(const std::string &client_name);
// What the stem files are named after: the name's last path component
// (after '/' or '\'), without its extension, control characters and
// leading dots, each byte that is no UTF-8 as U+FFFD, cut to 200 bytes on a
// UTF-8 boundary; "song" when nothing is left.
std::string download_base_name(const std::string &client_name);
// A Content-Disposition value for a download named `file_name` (UTF-8):
// attachment; filename="<ASCII, other bytes and quotes as '_'>";
// filename*=UTF-8''<percent-encoded>.
std::string attachment_header(const std::string &file_name);
