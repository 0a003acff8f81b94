#pragma once
// Finds a widget the way a user or a test names it: by object name, below
// `root`. A missing or doubled name fails the running test.

#include <QList>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

namespace kavri::testing {

template <typename T>
T* named(const QObject& root, const char* object_name) {
    const QList<T*> found = root.findChildren<T*>(QString::fromLatin1(object_name));
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " widgets named " << object_name;
        return found.isEmpty() ? nullptr : found.front();
    }
    return found.front();
}

}  // namespace kavri::testing
