// Writes a seeded synthetic input of a given shape and size to standard
// output, for the benchmark.
//   gen SHAPE BYTES [SEED]
//   gen tree DIR COUNT [SEED]
// Shapes: html (a "<" every 30-40 bytes, a line end every ~250), text (no
// tags, LF lines), crlf (text with CR LF lines), oneline (html without line
// ends), binary (random bytes but Ctrl-Z), lt (nothing but "<").
// tree: COUNT html pages of 5 to 50 KB in DIR, 100 to a subdirectory
// (DIR/d00/p00000.html, ...), each named once in the whole tree; prints
// their total size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

uint64_t state;

uint64_t next()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

const char* const words[] = {"the", "filter", "copies", "a", "file", "without", "its",
                             "tags", "and", "counts", "every", "one", "of", "them",
                             "documentation", "function", "returns", "value", "in",
                             "section", "see", "also", "options", "manual"};
const char* const tags[] = {"<p>", "</p>", "<b>", "</b>", "<i>", "</i>", "<code>", "</code>",
                            "<a href=\"#section-4.2\">", "</a>", "<span class=\"kw\">",
                            "</span>", "<li>", "</li>", "<tt>", "</tt>"};

template <size_t N>
const char* pick(const char* const (&a)[N])
{
    return a[next() % N];
}

void text(std::string& out, size_t n, bool with_tags, const char* eol, size_t line)
{
    size_t since_tag = 0, since_eol = 0;
    while (out.size() < n) {
        if (with_tags && since_tag >= 16 + next() % 24) {
            out += pick(tags);
            since_tag = 0;
        }
        const char* w = pick(words);
        out += w;
        out += ' ';
        since_tag += std::strlen(w) + 1;
        since_eol += std::strlen(w) + 1;
        if (eol && since_eol >= line) {
            out += eol;
            since_eol = 0;
        }
    }
}

int tree(const char* dir, unsigned long count)
{
    mkdir(dir, 0777);
    unsigned long long total = 0;
    std::string buf, path;
    for (unsigned long i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/d%02lu", i / 100);
        path = std::string(dir) + name;
        if (i % 100 == 0)
            mkdir(path.c_str(), 0777);
        std::snprintf(name, sizeof name, "/p%05lu.html", i);
        path += name;
        size_t n = 5000 + next() % 45001;
        buf = "<!DOCTYPE html>\n<html><head><title>tagsnip page</title></head>\n<body>\n";
        text(buf, n, true, "\n", 250);
        buf.resize(n - 15);
        buf += "\n</body></html>";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(buf.data(), 1, n, f) != n || std::fclose(f) != 0) {
            std::fprintf(stderr, "gen: cannot write %s\n", path.c_str());
            return 1;
        }
        total += n;
    }
    std::printf("%llu\n", total);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen SHAPE BYTES [SEED] | gen tree DIR COUNT [SEED]\n");
        return 1;
    }
    std::string shape = argv[1];
    bool is_tree = shape == "tree";
    int seed_arg = is_tree ? 4 : 3;
    state = argc > seed_arg ? std::strtoull(argv[seed_arg], nullptr, 10) : 88172645463325252ull;
    if (state == 0)
        state = 1;
    if (is_tree && argc > 3)
        return tree(argv[2], std::strtoul(argv[3], nullptr, 10));
    unsigned long long total = std::strtoull(argv[2], nullptr, 10);
    const size_t chunk = 1 << 20;
    std::string buf;
    for (unsigned long long done = 0; done < total;) {
        size_t n = total - done < chunk ? static_cast<size_t>(total - done) : chunk;
        buf.clear();
        if (shape == "html")
            text(buf, n, true, "\n", 250);
        else if (shape == "text")
            text(buf, n, false, "\n", 70);
        else if (shape == "crlf")
            text(buf, n, true, "\r\n", 70);
        else if (shape == "oneline")
            text(buf, n, true, nullptr, 0);
        else if (shape == "binary") {
            buf.resize(n);
            for (char& c : buf) {
                c = static_cast<char>(next() >> 56);
                if (c == 0x1a)
                    c = 0;
            }
        } else if (shape == "lt")
            buf.assign(n, '<');
        else {
            std::fprintf(stderr, "gen: unknown shape %s\n", shape.c_str());
            return 1;
        }
        buf.resize(n);
        if (std::fwrite(buf.data(), 1, n, stdout) != n)
            return 1;
        done += n;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
