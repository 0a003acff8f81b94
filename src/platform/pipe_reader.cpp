/*
 * Cuts the byte stream of a pipe into lines, reading more only when the buffer holds no complete
 * one. `consumed_` marks where the unread part of `buffer_` begins, so several lines from one
 * chunk are handed out without moving memory.
 */
#include "platform/child_process.h"

#include "platform/pipe_reader_impl.h"

namespace kavri::platform {

bool PipeReader::read_line(std::string& line) {
    for (;;) {
        const size_t end = buffer_.find_first_of("\r\n", consumed_);
        if (end != std::string::npos) {
            line.assign(buffer_, consumed_, end - consumed_);
            consumed_ = end + 1;
            if (consumed_ < buffer_.size() && buffer_[end] == '\r' && buffer_[consumed_] == '\n') ++consumed_;
            return true;
        }
        // A last line without a terminator still counts: "ab\ncd" gives "ab", then "cd", then
        // false.
        if (at_end_) {
            if (consumed_ >= buffer_.size()) return false;
            line.assign(buffer_, consumed_, std::string::npos);
            buffer_.clear();
            consumed_ = 0;
            return true;
        }
        // Keep the unfinished line, drop what has been handed out.
        buffer_.erase(0, consumed_);
        consumed_ = 0;
        char chunk[8192];
        const size_t n = pipe_read(*impl_, chunk, sizeof chunk);
        if (n == 0) {
            at_end_ = true;
        } else {
            buffer_.append(chunk, n);
        }
    }
}

}  // namespace kavri::platform
