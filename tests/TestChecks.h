#pragma once

#include <QTest>
#include <sstream>
#include <string>

#include "library/Error.h"

// QCOMPARE shows std::string values as it shows QByteArray ones.
namespace QTest {
template <>
inline char* toString<std::string>(const std::string& text) {
    return QTest::toString(QByteArray::fromStdString(text));
}
}  // namespace QTest

namespace vantry::test {

// Records a failure of the current test, with its own description, and goes on (QFAIL returns).
inline void fail(const char* file, int line, const std::string& what) {
    QTest::qFail(what.c_str(), file, line);
}

// "[a] != [b]", for such a description.
template <typename A, typename B>
std::string describe(const A& a, const B& b) {
    std::ostringstream out;
    out << "[" << a << "] != [" << b << "]";
    return out.str();
}

}  // namespace vantry::test

// Checks that statement raises vantry::Error with the given number.
#define VERIFY_ERROR(statement, expectedNumber)                                \
    do {                                                                       \
        try {                                                                  \
            statement;                                                         \
        } catch (const ::vantry::Error& vt_e) {                                \
            QVERIFY2(vt_e.number() == (expectedNumber),                        \
                     ("error number " + std::to_string(vt_e.number()) + " (" + \
                      vt_e.description() + ")")                                \
                         .c_str());                                            \
            break;                                                             \
        }                                                                      \
        QFAIL("no error from " #statement);                                    \
    } while (0)

// For a check made in a child process (runInChild): the child's exit status, 0 when no check of
// the current test failed in it.
inline int childStatus() {
    return QTest::currentTestFailed() ? 1 : 0;
}

// QVERIFY and QCOMPARE for a helper that returns a value: the failure is recorded against the
// current test, which goes on.
#define VERIFY_NONFATAL(condition) \
    static_cast<void>(             \
        QTest::qVerify(static_cast<bool>(condition), #condition, "", __FILE__, __LINE__))
#define COMPARE_NONFATAL(actual, expected) \
    static_cast<void>(QTest::qCompare(actual, expected, #actual, #expected, __FILE__, __LINE__))
