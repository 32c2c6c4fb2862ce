#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTableWidget>
#include <QTest>

namespace qvtest {

// The child of `parent` named `name`; a missing one fails the test (and is null).
template <typename T>
T* child(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The texts of one column, top to bottom; `missing` stands for a cell without an item.
inline QStringList column_texts(const QTableWidget* table, int column,
                                const QString& missing = {}) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* item = table->item(r, column);
        out << (item ? item->text() : missing);
    }
    return out;
}

// Processes events until `done` holds or `ms` have passed; whether it holds.
template <typename Done>
bool wait_until(Done done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QTest::qWait(20);
    return done();
}

}  // namespace qvtest
