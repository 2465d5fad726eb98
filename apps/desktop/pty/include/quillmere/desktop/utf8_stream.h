#pragma once
// UTF-8 decoding of a stream that arrives in pieces, as a terminal's output
// does. Invalid input follows the Unicode standard's recommended practice, as
// browsers' streaming TextDecoder does: each maximal subpart of an ill-formed
// sequence becomes one U+FFFD, and a sequence cut at a piece's end waits for
// the next piece, also right after an invalid byte.
#include <string>
#include <string_view>

namespace quillmere::desktop {

class Utf8Stream {
 public:
  // Appends the decoded text of `chunk` to `out`, holding back an incomplete
  // sequence at its end (at most three bytes).
  void decode(std::string_view chunk, std::string& out);
  // Whether bytes of an incomplete sequence are held back.
  bool has_pending() const { return needed_ != 0; }

 private:
  void start_over();

  char held_bytes_[4] = {};
  unsigned char held_ = 0;    // bytes of the sequence so far
  unsigned char needed_ = 0;  // continuation bytes it still needs
  unsigned char lower_ = 0x80;  // the range the next continuation byte must be in
  unsigned char upper_ = 0xBF;
};

}  // namespace quillmere::desktop
