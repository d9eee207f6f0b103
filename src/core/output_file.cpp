/*
 * Writes a whole text to a file and reports success through ierr. The named version opens a
 * descriptor and hands it to write_output_text_fd, which takes ownership, wraps it in a stream,
 * and closes it on success and failure alike.
 */
#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/console.h"
#include "core/fortran_format.h"

namespace pravik {

bool close_output_file(std::FILE* f) {
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

void remove_output_file(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(name.c_str());
}

void write_output_text_fd(int fd, const std::string& filename, const std::string& text, std::string_view tag,
                          int& ierr) {
    ierr = 0;
    const std::string name = trim_right(filename);
    std::FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        con_line("  " + std::string(tag) + ": cannot open file " + name);
        ierr = 2;
        return;
    }
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The close stands first in the condition so that it runs even after a short write; otherwise
    // the stream would leak. The file is unlinked after its stream is gone.
    if (!close_output_file(f) || !wrote) {
        con_line("  " + std::string(tag) + ": write failed on file " + name);
        remove_output_file(name);
        ierr = 2;
    }
}

void write_output_text(const std::string& filename, const std::string& text, std::string_view tag, int& ierr) {
    const std::string name = trim_right(filename);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        con_line("  " + std::string(tag) + ": cannot open file " + name);
        ierr = 2;
        return;
    }
    write_output_text_fd(fd, name, text, tag, ierr);
}

}  // namespace pravik
