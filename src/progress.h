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
    // Draws the latest line now, on a terminal; before a warning and before
    // the report.
    void show();

    // The running count as the event loop holds it, in local variables: the
    // writer's cursor and the number where every line is written (not on a
    // terminal; no writer otherwise), and the Progress, if any. It goes back
    // with finish().
    struct Lines {
        Output out;
        std::uint32_t hundreds;  // the number of the last line less its last two digits
        Progress* progress;      // none: no lines

        bool every_line() const { return out.writer != nullptr; }
        // The line for the input position n.
        VARNOOK_INLINE void line(std::uint32_t n)
        {
            if (every_line())
                progress->line(*this, n);
            else if (progress != nullptr)
                progress->latest_line(n);
        }
    };
    static Lines start(Progress* progress)
    {
        if (progress == nullptr || progress->terminal)
            return Lines{Output{nullptr, nullptr, nullptr}, 0, progress};
        return progress->writing();
    }
    // The last line, which shows where the loop stopped, and the cursor
    // handed back.
    static void finish(Lines l, std::uint32_t last)
    {
        l.line(last);
        if (l.every_line())
            l.progress->take_back(l);
    }
    // The cursor handed back without a last line: the conversion failed.
    static void abandon(Lines l)
    {
        if (l.every_line())
            l.progress->take_back(l);
    }

private:
    // The text of the line is kept from one line to the next, but for its
    // last two digits. Most lines change those alone, which are set from a
    // table, as a carry into the digit before them or not is a guess the
    // machine gets wrong half the time; the rest of the text changes out of
    // line.
    VARNOOK_INLINE void line(Lines& l, std::uint32_t n)
    {
        std::uint32_t low = n - l.hundreds;
        if (low >= 100) {  // also when the number goes down
            hundreds = l.hundreds;
            l.hundreds = rewrite(n);
            low = n - l.hundreds;
        }
        std::uint8_t* p = l.out.room(sizeof text);
        std::memcpy(p, text, sizeof text);
        std::memcpy(p + digits - 2, two_digits + 2 * low, 2);
        l.out.at += length;
    }
    // On a terminal: only the latest line is drawn, now and then.
    void latest_line(std::uint32_t n)
    {
        latest = n;
        pending = true;
        if (++since_check == check_every)
            draw_if_due();
    }
    void take_back(const Lines& l)
    {
        out.take_back(l.out);
        out.written(0);
        hundreds = l.hundreds;
    }
    Lines writing() { return Lines{out.cursor(), hundreds, this}; }
    void write(std::uint32_t n)
    {
        Lines l = writing();
        line(l, n);
        take_back(l);
    }
    // The text's digits before the last two for n; returns n less its last
    // two digits.
    std::uint32_t rewrite(std::uint32_t n);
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
    char text[32] = {};         // the line: the digits, then the tail; the last two digits are set apart
    std::uint32_t hundreds = 0;  // the number in the text less its last two digits
    std::size_t digits = 0;
    std::size_t length = 0;
};

}  // namespace varnook

#endif
