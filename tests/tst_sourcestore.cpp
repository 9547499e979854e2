/*
 * Checks how SourceStore loads, repairs, changes and saves the list of cameras and the selected
 * one. A test typically puts a raw or encoded value in the scope's settings, constructs a store on
 * it, acts, then compares the store's list, its signal counts and what a second Settings object
 * reads from the same file. The value has to be in place before load(), because the upgrade and
 * repair of stored values happen while the store is constructed. The settings and the keychain
 * belong to the scope, so several stores made in one test see the same data.
 */
#include "TestCameras.h"
#include "TestScope.h"

#include "Platform/Settings.h"
#include "Sources/SourceStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Leaving inGrid out gives a camera whose grid choice was never made, which the store treats
// differently from an explicit false.
CameraSource stored(int n, std::optional<bool> inGrid = std::nullopt)
{
    return cameraRecord(SourceKind::MJPEG, u"http://cam%1.local/video"_qs.arg(n), u"Cam %1"_qs.arg(n),
                        inGrid);
}

// One camera per entry, numbered from 0: {true, false} gives "Cam 0" in the grid and "Cam 1" out
// of it. Tests keep the returned list to compare ids later.
QList<CameraSource> storedList(const QList<std::optional<bool>>& grid)
{
    QList<CameraSource> list;
    for (qsizetype i = 0; i < grid.size(); ++i)
        list.append(stored(int(i), grid[i]));
    return list;
}

} // namespace

class TestSourceStore : public QObject {
    Q_OBJECT

    std::unique_ptr<TestScope> m_scope;

    // The result of encode is dereferenced unchecked, so pass only lists that can be encoded.
    void storeList(const QList<CameraSource>& list)
    {
        m_scope->temp.settings().setValue(SettingsKey::sources, *SourceStore::encode(list));
    }
    std::unique_ptr<SourceStore> load()
    {
        return std::make_unique<SourceStore>(m_scope->temp.settings(), m_scope->keychain);
    }
    // What a new launch would read, through a scope of its own on the same file.
    QVariant storedValue(const QString& key) const { return Settings(m_scope->temp.path()).value(key); }
    // A value that does not decode comes back as an empty list, so a comparison with a filled list
    // fails in the ordinary way instead of dereferencing an empty optional.
    QList<CameraSource> reloadStored()
    {
        return SourceStore::decode(storedValue(SettingsKey::sources).toByteArray())
            .value_or(QList<CameraSource>());
    }

private slots:
    // Qt Test calls this before each test and each data row, so nothing stored by one row reaches
    // the next. The new scope is constructed before the old one is destroyed.
    void init() { m_scope = std::make_unique<TestScope>(); }

    void firstLaunch()
    {
        auto store = load();
        QCOMPARE(store->sources().size(), 1);
        const CameraSource& camera = store->sources().first();
        QCOMPARE(camera.name, u"Camera"_qs);
        QCOMPARE(camera.kind, SourceKind::Device);
        QVERIFY(camera.mirror);
        // Unlike a stored list of never-set cameras, the default camera is not upgraded into the
        // grid: its choice stays unset, which counts as outside.
        QCOMPARE(camera.inGrid, std::nullopt);
        QCOMPARE(camera.interval, 2.0);
        QVERIFY(store->gridSources().isEmpty());
        QCOMPARE(store->selected()->id, camera.id);
        QVERIFY(!QFile::exists(m_scope->temp.path()));
        // Each launch makes a fresh default camera until the list changes.
        QVERIFY(load()->sources().first().id != camera.id);
    }

    void gridUpgrade_data()
    {
        QTest::addColumn<QList<std::optional<bool>>>("grid");
        QTest::addColumn<QList<bool>>("expected");
        QTest::addColumn<bool>("written");
        using G = QList<std::optional<bool>>;
        QTest::newRow("three never set") << G{{}, {}, {}} << QList<bool>{true, true, true} << true;
        // When no camera has a choice yet, the first four go into the grid and the rest get an
        // explicit false.
        QTest::newRow("six never set") << G(6) << QList<bool>{true, true, true, true, false, false} << true;
        // A single explicit choice, here the false in the middle, shows the list is already
        // upgraded; the unset ones then stay unset and nothing is written.
        QTest::newRow("mixed stays") << G{{}, false, {}} << QList<bool>{false, false, false} << false;
    }

    void gridUpgrade()
    {
        QFETCH(QList<std::optional<bool>>, grid);
        QFETCH(QList<bool>, expected);
        QFETCH(bool, written);
        const QList<CameraSource> list = storedList(grid);
        storeList(list);
        // Taken before load(), since constructing the store is what may rewrite the value.
        const QByteArray before = m_scope->temp.settings().value(SettingsKey::sources).toByteArray();
        auto store = load();
        // Connected after construction, so it counts only signals sent from here on.
        QSignalSpy spy(store.get(), &SourceStore::sourcesChanged);
        QCOMPARE(store->sources().size(), list.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            QCOMPARE(store->sources()[i].id, list[i].id);
            QCOMPARE(store->sources()[i].inGrid.value_or(false), expected[i]);
        }
        const QByteArray after = m_scope->temp.settings().value(SettingsKey::sources).toByteArray();
        QCOMPARE(after != before, written);
        // value_or(false) above cannot tell unset from false, so the unwritten case checks
        // separately that the first camera is still unset.
        if (written)
            QCOMPARE(reloadStored(), store->sources());
        else
            QCOMPARE(store->sources()[0].inGrid, std::nullopt);
        QCOMPARE(spy.count(), 0);
    }

    // A stored empty list is a valid state, unlike an absent one: no default camera appears. With
    // no first camera to fall back to, selected() is empty even though a selection is stored.
    void emptyListStaysEmpty()
    {
        m_scope->temp.settings().setValue(SettingsKey::sources, QByteArray("[]"));
        m_scope->temp.settings().setValue(SettingsKey::selectedSource,
                                          u"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"_qs);
        auto store = load();
        QVERIFY(store->sources().isEmpty());
        QCOMPARE(store->selected(), std::nullopt);
        QCOMPARE(m_scope->temp.settings().value(SettingsKey::sources).toByteArray(), QByteArray("[]"));
    }

    void selection_data()
    {
        QTest::addColumn<QVariant>("storedSelection");
        QTest::addColumn<bool>("validUUID");
        QTest::addColumn<QVariant>("writtenBack"); // invalid QVariant: key removed
        // A valid id is written back in upper case, the canonical form; the rows below hold no
        // usable id, so their key ends up absent.
        QTest::newRow("lower case") << QVariant(u"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"_qs) << true
                                    << QVariant(u"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"_qs);
        QTest::newRow("garbage") << QVariant(u"not-a-uuid"_qs) << false << QVariant();
        QTest::newRow("number") << QVariant(42) << false << QVariant();
        QTest::newRow("absent") << QVariant() << false << QVariant();
    }

    void selection()
    {
        QFETCH(QVariant, storedSelection);
        QFETCH(bool, validUUID);
        QFETCH(QVariant, writtenBack);
        const QList<CameraSource> list = storedList({true, true});
        storeList(list);
        if (storedSelection.isValid())
            m_scope->temp.settings().setValue(SettingsKey::selectedSource, storedSelection);
        auto store = load();
        QCOMPARE(store->selectedID().has_value(), validUUID);
        // A selection naming no camera loads as is; selected falls back to the first camera.
        QCOMPARE(store->selected()->id, list.first().id);
        QCOMPARE(storedValue(SettingsKey::selectedSource), writtenBack);
    }

    // A camera with a turn no quarter turn (a hand-edited file, a later version's value) still
    // loads, and so do the others: upright.
    void unusableTurnKeepsTheList()
    {
        // Written as raw text to hold values of the wrong kind: 45 is no quarter turn and "no" is
        // not a boolean, so both fall back to 0 and false. A bad id or kind, by contrast, rejects
        // the whole list.
        m_scope->temp.settings().setValue(
            SettingsKey::sources,
            QByteArray(R"([{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","name":"A","kind":"mjpeg","url":"",)"
                       R"("deviceID":"","mirror":false,"interval":2,"rotation":45,"flipVertical":"no"},)"
                       R"({"id":"7f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","name":"B","kind":"mjpeg","url":"",)"
                       R"("deviceID":"","mirror":false,"interval":2,"rotation":90}])"));
        auto store = load();
        QCOMPARE(store->sources().size(), 2);
        QCOMPARE(store->sources()[0].rotation, 0);
        QCOMPARE(store->sources()[0].flipVertical, false);
        QCOMPARE(store->sources()[1].rotation, 90);
    }

    void corruptValuesLoadDefaultAndStayUntouched_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("not json") << QByteArray("{{{ nope");
        QTest::newRow("object") << QByteArray(R"({"id":1})");
        QTest::newRow("array of numbers") << QByteArray("[1,2,3]");
        QTest::newRow("bad uuid") << QByteArray(
            R"([{"id":"xyz","name":"A","kind":"mjpeg","url":"","deviceID":"","mirror":true,"interval":2}])");
        QTest::newRow("unknown kind") << QByteArray(
            R"([{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","name":"A","kind":"webrtc","url":"","deviceID":"","mirror":true,"interval":2}])");
        // Unclosed brackets never form a document, and this many would exhaust the stack of a
        // parser that recursed without a limit.
        QTest::newRow("deep nesting") << QByteArray(100000, '[');
        // The length is passed explicitly because the first byte is zero, where a plain C string
        // would end.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x01\x80", 5);
        // This is valid JSON for an empty array, yet it must load the default camera where "[]"
        // loads an empty list: its size of over 9 MB is what rules it out.
        QTest::newRow("huge") << QByteArray("[") + QByteArray(9 * 1024 * 1024, ' ') + "]";
    }

    void corruptValuesLoadDefaultAndStayUntouched()
    {
        QFETCH(QByteArray, value);
        m_scope->temp.settings().setValue(SettingsKey::sources, value);
        {
            auto store = load();
            QCOMPARE(store->sources().size(), 1);
            QCOMPARE(store->sources().first().name, u"Camera"_qs);
        }
        // Checked after the store is gone, so a write from its destructor would show too.
        QCOMPARE(storedValue(SettingsKey::sources).toByteArray(), value);
        // The first change overwrites it.
        auto store = load();
        store->add(SourceKind::MJPEG);
        // The default camera and the added one: the first change also makes the default camera
        // permanent.
        QCOMPARE(reloadStored().size(), 2);
    }

    void add()
    {
        // Three cameras are in the grid, so the first one added takes the fourth place and the
        // second one finds it full.
        storeList(storedList({true, true, true, false}));
        auto store = load();
        QSignalSpy spy(store.get(), &SourceStore::sourcesChanged);
        const auto selectedBefore = store->selectedID();
        const QUuid first = store->add(SourceKind::Device);
        const CameraSource added = *store->find(first);
        QCOMPARE(added.name, u"Camera"_qs);
        QCOMPARE(added.inGrid, std::optional<bool>(true));
        QVERIFY(added.mirror);
        const QUuid second = store->add(SourceKind::Snapshot);
        const CameraSource other = *store->find(second);
        QCOMPARE(other.name, u"New camera"_qs);
        QCOMPARE(other.inGrid, std::optional<bool>(false));
        QVERIFY(!other.mirror);
        QCOMPARE(other.interval, 2.0);
        QCOMPARE(other.entity, std::nullopt);
        QCOMPARE(store->sources().last().id, second);
        QCOMPARE(spy.count(), 2);
        // Adding a camera does not select it.
        QCOMPARE(store->selectedID(), selectedBefore);
        QCOMPARE(reloadStored(), store->sources());
    }

    void remove_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("removeAt"); // -1: an id not in the list
        QTest::addColumn<int>("selectedAt");
        QTest::addColumn<int>("returnedAt");     // -1: none
        QTest::addColumn<int>("selectionAfter"); // -1: none, index into the remaining list
        QTest::newRow("second of three") << 3 << 1 << 0 << 1 << 0;
        // The returned id and the selection differ: removing index 2 returns the new last camera,
        // index 1, while the selection goes to the first.
        QTest::newRow("last of three, selected") << 3 << 2 << 2 << 1 << 0;
        QTest::newRow("only, selected") << 1 << 0 << 0 << -1 << -1;
        // Nothing is removed and the selection stays, but the first camera's id is returned.
        QTest::newRow("unknown id") << 3 << -1 << 1 << 0 << 1;
    }

    void remove()
    {
        QFETCH(int, count);
        QFETCH(int, removeAt);
        QFETCH(int, selectedAt);
        QFETCH(int, returnedAt);
        QFETCH(int, selectionAfter);
        QList<CameraSource> list;
        for (int i = 0; i < count; ++i)
            list.append(stored(i, true));
        storeList(list);
        auto store = load();
        store->setSelectedID(list[selectedAt].id);
        const QUuid target = removeAt >= 0 ? list[removeAt].id : QUuid::createUuid();
        // Stored even when the target is in no list: remove() must clear the token of an unknown
        // id as well, and still signals once.
        m_scope->keychain.set(u"tok"_qs, canonicalText(target));
        QSignalSpy spy(store.get(), &SourceStore::sourcesChanged);

        const auto next = store->remove(target);

        QCOMPARE(m_scope->keychain.get(canonicalText(target)), std::nullopt);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(store->sources().size(), removeAt >= 0 ? count - 1 : count);
        QCOMPARE(next.has_value(), returnedAt >= 0);
        // returnedAt and selectionAfter index the list after the removal. In "second of three", 1
        // is the former third camera.
        if (next)
            QCOMPARE(*next, store->sources()[returnedAt].id);
        if (selectionAfter < 0)
            QCOMPARE(store->selectedID(), std::nullopt);
        else
            QCOMPARE(store->selectedID(), store->sources()[selectionAfter].id);
        QCOMPARE(reloadStored(), store->sources());
    }

    void removeUnknownFromEmptyList()
    {
        m_scope->temp.settings().setValue(SettingsKey::sources, QByteArray("[]"));
        auto store = load();
        // An unknown id normally returns the first camera; here there is none.
        QCOMPARE(store->remove(QUuid::createUuid()), std::nullopt);
    }

    void setInGrid()
    {
        const QList<CameraSource> list = storedList({true, false});
        storeList(list);
        auto store = load();
        QSignalSpy spy(store.get(), &SourceStore::sourcesChanged);
        // An unknown id is ignored without a signal, unlike in remove().
        store->setInGrid(QUuid::createUuid(), true);
        QCOMPARE(spy.count(), 0);
        store->setInGrid(list[1].id, true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(store->gridSources().size(), 2);
        QCOMPARE(reloadStored()[1].inGrid, std::optional<bool>(true));
    }

    void editsAndMovesSave()
    {
        const QList<CameraSource> list = storedList({true, true, true});
        storeList(list);
        auto store = load();
        QSignalSpy spy(store.get(), &SourceStore::sourcesChanged);
        CameraSource edited = list[1];
        edited.name = u"Garage"_qs;
        edited.interval = 5;
        QVERIFY(store->update(edited));
        // The second argument is the final position: 0, 1, 2 becomes 1, 2, 0, so the edited camera
        // comes first and the former first one last.
        store->move(0, 2);
        QCOMPARE(spy.count(), 2);
        const QList<CameraSource> saved = reloadStored();
        QCOMPARE(saved[0].name, u"Garage"_qs);
        QCOMPARE(saved[2].id, list[0].id);
    }

    void unencodableListKeepsPreviousValue()
    {
        const QList<CameraSource> list = storedList({true});
        storeList(list);
        auto store = load();
        CameraSource broken = list[0];
        // JSON has no NaN, so this list cannot be encoded; the last good value must stay stored
        // rather than be replaced by something unreadable.
        broken.interval = std::numeric_limits<double>::quiet_NaN();
        store->update(broken);
        QCOMPARE(reloadStored(), list);
    }

    void selectionSignalsEveryAssignment()
    {
        auto store = load();
        QSignalSpy spy(store.get(), &SourceStore::selectedIDChanged);
        const QUuid id = store->sources().first().id;
        store->setSelectedID(id);
        // Assigning the same id again still signals, so listeners cannot take the signal to mean
        // that the id differs.
        store->setSelectedID(id);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(storedValue(SettingsKey::selectedSource).toString(), canonicalText(id));
        // Clearing the selection removes the key, which then reads as an invalid QVariant.
        store->setSelectedID(std::nullopt);
        QVERIFY(!storedValue(SettingsKey::selectedSource).isValid());
    }
};

// Runs on a QCoreApplication, so no display is needed. The class is defined in a .cpp file, so the
// moc output has to be included after it.
QTEST_GUILESS_MAIN(TestSourceStore)
#include "tst_sourcestore.moc"
