#include "cmdline.hpp"

namespace tagsnip {

namespace {

class Words {
public:
    Words(char* store, char** words, int max)
        : put_(store), words_(words), max_(max)
    {
    }

    void add(char c)
    {
        if (!open_) {
            start_ = put_;
            open_ = true;
        }
        *put_++ = c;
    }

    // Ends the word being built, if any.
    void end()
    {
        if (!open_)
            return;
        *put_++ = '\0';
        open_ = false;
        if (count_ < max_)
            words_[count_++] = start_;
    }

    int count() const { return count_; }

private:
    char* put_;
    char* start_ = nullptr;
    char** words_;
    int max_;
    int count_ = 0;
    bool open_ = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool equal(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

}  // namespace

int split_command_line(const char* line, size_t n, char* store, char** words,
                       int max_words)
{
    Words w(store, words, max_words);
    size_t i = 0;
    while (i < n) {
        char c = line[i];
        if (c == '\\' && i + 1 < n && line[i + 1] == '"') {
            w.add('"');
            i += 2;
        } else if (c == '"') {
            w.end();
            for (++i; i < n && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < n && line[i + 1] == '"')
                    ++i;
                w.add(line[i]);
            }
            if (i < n)
                ++i;  // the closing quote
            w.end();
        } else if (is_blank(c)) {
            w.end();
            ++i;
        } else {
            w.add(c);
            ++i;
        }
    }
    w.end();
    return w.count();
}

Asked asked(const char* word, bool slash_help)
{
    if (equal(word, "--help") || (slash_help && equal(word, "/?")))
        return Asked::help;
    if (equal(word, "--version"))
        return Asked::version;
    return Asked::run;
}

}  // namespace tagsnip
