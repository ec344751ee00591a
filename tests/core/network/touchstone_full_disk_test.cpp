// Writing a Touchstone file over an existing one on a disk that fills up during
// the write: the call must fail with an operating-system error, and the old
// file must keep its bytes with nothing half-written left beside it.

#include "core/network/touchstone.h"

#include "core/support/errors.h"
#include "tests/core/network/oracle.h"
#include "tests/support/small_disk.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using test_support::kPage;
using test_support::pages;
using test_support::SmallDisk;

namespace {

QByteArray bytes_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(TouchstoneFullDisk, AShortWriteFailsAndKeepsTheOldFile) {
    // One file that fits in a single buffered block of the file layer and one
    // that takes several writes.
    const struct {
        const char* what;
        int ports;
        int points;
    } cases[] = {{"small 2-port", 2, 20}, {"larger 4-port", 4, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("net.s%1p").arg(c.ports);
        const network::Network old_net = oracle::random_network(c.ports, oracle::grid(1e6, 1e9, 4), 3);
        const network::Network new_net = oracle::random_network(c.ports, oracle::grid(1e6, 5e10, c.points), 5);

        QTemporaryDir plain;
        network::write_touchstone(old_net, plain.filePath(name));
        network::write_touchstone(new_net, plain.filePath(QStringLiteral("new_") + name));
        const QByteArray old_bytes = bytes_of(plain.filePath(name));
        const qint64 needed = pages(QFileInfo(plain.filePath(QStringLiteral("new_") + name)).size());

        SmallDisk disk(kPage * (pages(old_bytes.size()) + needed + 8));
        if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
        const QString path = disk.file(name);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(old_bytes), old_bytes.size());
        }
        for (qint64 free_pages : {qint64(0), needed / 2, needed - 1}) {
            SCOPED_TRACE(free_pages);
            disk.leave_free(free_pages * kPage);
            try {
                network::write_touchstone(new_net, path);
                ADD_FAILURE() << "the write reported success on a full disk";
            } catch (const support::Error& e) {
                EXPECT_EQ(e.kind(), support::ErrorKind::OperatingSystem) << e.what();
                EXPECT_TRUE(e.message().contains(path)) << e.what();
            }
            disk.release();
            EXPECT_EQ(bytes_of(path), old_bytes);
            EXPECT_EQ(disk.entries(), QStringList{name});
        }
        // With the room it needs, the same write goes through.
        disk.leave_free(needed * kPage);
        network::write_touchstone(new_net, path);
        disk.release();
        EXPECT_EQ(bytes_of(path), bytes_of(plain.filePath(QStringLiteral("new_") + name)));
    }
}

}  // namespace
