// vantrel_shared_strings <workbook.xlsx>...
// Rewrites each workbook in place with its inline-string cells turned into
// shared strings (a workbook that already has a shared-strings part, or no
// inline-string cell, is left as it is). Exit code 1 when one of them fails.

#include <QString>
#include <cstdio>
#include <exception>

#include "core/support/errors.h"
#include "core/tolvane/writing.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vantrel_shared_strings <workbook.xlsx>...\n");
        return 2;
    }
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        try {
            tolvane::_convert_inline_to_shared_strings(path);
        } catch (const support::Error& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.message().toUtf8().constData());
            rc = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            rc = 1;
        }
    }
    return rc;
}
