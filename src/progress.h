// The running count of processed bytes: "%06lu Bytes processed\r" per
// event. Every line goes to the writer, or on a terminal, where each line
// overwrites the one before, only the latest one, a few times a second and
// whenever show() asks for it.
#ifndef VARNOOK_PROGRESS_H
#define VARNOOK_PROGRESS_H

#include "bytes.h"

#include <cstdint>
#include <cstring>

namespace varnook {

class Progress {
public:
    Progress(ByteWriter& out, bool terminal);
    void line(std::uint32_t n)
    {
        if (!terminal) {
            write(n);
            return;
        }
        latest = n;
        pending = true;
        if (++since_check == check_every)
            draw_if_due();
    }
    // Draws the latest line now, on a terminal; before a warning and before
    // the report.
    void show();

private:
    // The text of the line kept from one line to the next: a new number
    // changes only the digits it changes, from the last one up.
    void write(std::uint32_t n)
    {
        if (n != shown)
            count_up(n);
        std::memcpy(out.room(sizeof text), text, sizeof text);
        out.written(length);
    }
    void count_up(std::uint32_t n)
    {
        std::uint32_t add = n - shown;
        if (n < shown || add > 9999) {
            format(n);
            return;
        }
        shown = n;
        char* digit = text + digits;
        // Most lines change the last two digits alone: set from a table, as
        // a carry into the last digit or not is a guess the machine gets
        // wrong half the time.
        unsigned low = static_cast<unsigned>(digit[-2] - '0') * 10 + static_cast<unsigned>(digit[-1] - '0') + add;
        if (low < 100) {
            std::memcpy(digit - 2, two_digits + 2 * low, 2);
            return;
        }
        while (add != 0) {
            if (digit == text) {  // one digit more
                format(n);
                return;
            }
            --digit;
            std::uint32_t sum = static_cast<std::uint32_t>(*digit - '0') + add;
            *digit = static_cast<char>('0' + sum % 10);
            add = sum / 10;
        }
    }
    void format(std::uint32_t n);
    void draw_if_due();

    static constexpr unsigned check_every = 1024;  // lines between looks at the clock
    static const char two_digits[201];             // "00" to "99"
    ByteWriter& out;
    bool terminal;
    bool pending = false;
    std::uint32_t latest = 0;
    unsigned since_check = 0;
    std::int64_t drawn_at = 0;  // steady clock, in microseconds
    char text[32] = {};         // the line: the digits, then the tail
    std::uint32_t shown = 0;    // the number in text
    std::size_t digits = 0;
    std::size_t length = 0;
};

}  // namespace varnook

#endif
