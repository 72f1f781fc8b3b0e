// The running count's slow paths: a line from scratch, and drawing on a
// terminal.
#include "progress.h"

#include <chrono>
#include <cstdio>

namespace varnook {

const char Progress::two_digits[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

Progress::Progress(ByteWriter& writer, bool on_terminal) : out(writer), terminal(on_terminal)
{
    format(0);
}

// At least six digits, with leading zeros.
void Progress::format(std::uint32_t n)
{
    static const char tail[] = " Bytes processed\r";
    shown = n;
    digits = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%06lu", static_cast<unsigned long>(n)));
    std::memcpy(text + digits, tail, sizeof tail - 1);
    length = digits + sizeof tail - 1;
}

// Lines overwrite each other on a terminal, so drawing only the latest one,
// at most 25 times a second, shows the same as drawing every one.
void Progress::draw_if_due()
{
    since_check = 0;
    std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (now - drawn_at >= 40000) {
        show();
        drawn_at = now;
    }
}

void Progress::show()
{
    if (!pending)
        return;
    write(latest);
    out.flush();
    pending = false;
}

}  // namespace varnook
