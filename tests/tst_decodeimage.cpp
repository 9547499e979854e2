#include <QtTest>
class TestDecodeImage : public QObject {
    Q_OBJECT
};
QTEST_GUILESS_MAIN(TestDecodeImage)
#include "tst_decodeimage.moc"
