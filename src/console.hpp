// The console display, and when it is cleared.
#pragma once

#include "platform.hpp"

namespace tagsnip {

// The display, cleared at every "<" and at the end. A clear is left out
// only where nothing can have drawn since the last one that a person at
// the screen could see: the program itself has not, the program was not
// stopped and continued meanwhile (others draw while it is stopped), the
// last clear made is less than a frame old, and another clear is sure to
// follow soon (the run is steady). The run's last clear is always made. A
// clear the platform could not make now (a job in the background) is owed
// and made at the next.
class Console {
public:
    // Whether the run waits on nothing but the system (its files and
    // standard output are regular files), so that the next clear is never
    // long in coming.
    void steady(bool yes) { steady_ = yes; }
    // The program drew on the display.
    void touch() { owed_ = true; }
    // The clear at a "<".
    void clrscr() { clear(false); }
    // Whether a clear was left out and not made since.
    bool behind() const { return skipped_; }
    // Makes a clear left out once its frame is past: it is never left out
    // for longer, "<" or not.
    void catch_up()
    {
        if (skipped_)
            clear(false);
    }
    // The run's last clear.
    void last() { clear(true); }

private:
    void clear(bool last)
    {
        if (plat::continued())
            owed_ = true;
        // Only a steady run leaves clears out: only it needs the time.
        uint32_t now = steady_ ? plat::clock_ms() : 0;
        if (!owed_ && !last && steady_ && now - made_ < plat::frame_ms) {
            skipped_ = true;
            return;
        }
        skipped_ = false;
        if (plat::clear_screen(last)) {
            owed_ = false;
            made_ = now;
        } else {
            owed_ = true;
        }
    }

    bool owed_ = true;
    bool steady_ = false;
    bool skipped_ = false;  // a clear left out since the last made
    uint32_t made_ = 0;  // when the last clear was made
};

}  // namespace tagsnip
