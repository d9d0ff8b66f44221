#include <QCoreApplication>
#include <gtest/gtest.h>

// The test programs of the core layers and the command line run on a plain QCoreApplication:
// they link no widgets, as the code under test does not.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
