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
    hundreds = n - n % 100;
    digits = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%06lu", static_cast<unsigned long>(n)));
    std::memcpy(text + digits, tail, sizeof tail - 1);
    length = digits + sizeof tail - 1;
}

// Adds to the digits before the last two with carries, or formats the
// number anew when it goes down, grows by more than a little or gains a
// digit.
std::uint32_t Progress::rewrite(std::uint32_t n)
{
    if (n < hundreds || n - hundreds > 999999) {
        format(n);
        return hundreds;
    }
    std::uint32_t add = n / 100 - hundreds / 100;
    char* digit = text + digits - 2;
    while (add != 0) {
        if (digit == text) {  // one digit more
            format(n);
            return hundreds;
        }
        --digit;
        std::uint32_t sum = static_cast<std::uint32_t>(*digit - '0') + add;
        *digit = static_cast<char>('0' + sum % 10);
        add = sum / 10;
    }
    hundreds = n - n % 100;
    return hundreds;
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
