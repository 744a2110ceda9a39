// The straightforward way to write this program, for the benchmark: one
// character at a time through the standard streams, the text rules by hand.
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 1;
    std::ifstream kin(argv[1], std::ios::binary);
    std::ofstream coot(argv[2], std::ios::binary);
    char ch;
    bool tag = false;
    unsigned long long tags = 0;
    while (kin.get(ch) && ch != '\x1a') {
        if (ch == '\r')
            continue;
        if (ch == '<') {
            tag = true;
            std::cout << ++tags << " HTML tags removed\r\n";
        } else if (ch == '>') {
            tag = false;
        } else if (!tag) {
            if (ch == '\n')
                coot.put('\r');
            coot.put(ch);
        }
    }
    std::cout << tags << " HTML codes removed...\r\n\r\nTagsnip ver 1.1 baseline";
    return 0;
}
