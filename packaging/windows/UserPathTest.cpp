/*
 * Checks how a folder is added to and removed from a semicolon-separated PATH, working on strings
 * alone and leaving the registry untouched. Two table-driven tests compare WithEntry and
 * WithoutEntry with exact results, so a lost or extra separator fails. A third feeds the output of
 * one into the other and expects the starting PATH back.
 */
#include "UserPath.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

namespace {

constexpr wchar_t Folder[] = L"C:\\Users\\ann\\AppData\\Local\\Programs\\Tarvelin";

TEST(UserPath, AddsTheFolderOnceKeepingEveryOtherEntry)
{
    // Expansion reads this process's own environment, and Windows leaves an unknown variable as
    // typed. Without this, the case that names the folder through the variable would count as a
    // different folder.
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARVELIN_TEST_HOME", L"C:\\Users\\ann"));
    const std::wstring longer(1500, L'x');
    struct Case {
        const char *name;
        std::wstring path;
        bool expandable;
        // No value means that an entry already names the folder, so there is nothing to write.
        std::optional<std::wstring> expected;
    } cases[] = {
        {"no PATH yet", L"", true, Folder},
        {"one entry", L"C:\\bin", true, std::wstring(L"C:\\bin;") + Folder},
        {"a trailing separator kept", L"C:\\bin;", true, std::wstring(L"C:\\bin;") + Folder + L";"},
        {"empty entries kept", L";C:\\bin;;D:\\x", true, std::wstring(L";C:\\bin;;D:\\x;") + Folder},
        {"over 1,024 characters", L"C:\\" + longer + L";D:\\y", false, L"C:\\" + longer + L";D:\\y;" + Folder},
        {"already there", std::wstring(L"C:\\bin;") + Folder + L";D:\\x", true, std::nullopt},
        {"already there in other case", L"c:\\users\\ANN\\appdata\\local\\programs\\tarvelin", true, std::nullopt},
        {"already there with a backslash", std::wstring(Folder) + L"\\;C:\\bin", true, std::nullopt},
        {"already there quoted", std::wstring(L"\"") + Folder + L"\"", true, std::nullopt},
        {"already there as a variable", L"%TARVELIN_TEST_HOME%\\AppData\\Local\\Programs\\Tarvelin", true, std::nullopt},
        // A plain string is not expanded by Windows either: it names another folder.
        {"a variable in a plain PATH", L"%TARVELIN_TEST_HOME%\\AppData\\Local\\Programs\\Tarvelin", false,
         std::wstring(L"%TARVELIN_TEST_HOME%\\AppData\\Local\\Programs\\Tarvelin;") + Folder},
        {"a folder beneath it is another", std::wstring(Folder) + L"\\bin", true,
         std::wstring(Folder) + L"\\bin;" + Folder},
    };
    for (const Case &c : cases)
        EXPECT_EQ(userpath::WithEntry(c.path, Folder, c.expandable), c.expected) << c.name;
}

// The separator before the entry goes with it, or the one after it when the entry comes first.
// With ";;F;;" the entry begins at index 2, so erasing starts at index 1 and ";;;" is left.
TEST(UserPath, TakesOffExactlyTheEntryAndOneSeparator)
{
    const std::wstring f = Folder;
    const std::wstring longer(1500, L'y');
    struct Case {
        const char *name;
        std::wstring path;
        // An empty string is a PATH whose only entry was removed; no value means that no entry
        // matched.
        std::optional<std::wstring> expected;
    } cases[] = {
        {"the only entry", f, L""},
        {"the last entry", L"C:\\bin;" + f, L"C:\\bin"},
        {"the first entry", f + L";C:\\bin", L"C:\\bin"},
        {"in the middle", L"C:\\bin;" + f + L";D:\\x", L"C:\\bin;D:\\x"},
        {"a trailing separator kept", L"C:\\bin;" + f + L";", L"C:\\bin;"},
        {"empty entries kept", L";;" + f + L";;", L";;;"},
        {"over 1,024 characters", L"C:\\" + longer + L";" + f + L";D:\\y", L"C:\\" + longer + L";D:\\y"},
        {"in other case", L"C:\\bin;" + std::wstring(L"c:\\USERS\\ann\\AppData\\Local\\Programs\\Tarvelin"), L"C:\\bin"},
        {"twice: the last one", f + L";C:\\bin;" + f, f + L";C:\\bin"},
        {"not there", L"C:\\bin;D:\\x", std::nullopt},
        {"only a folder beneath it", L"C:\\bin;" + f + L"\\bin", std::nullopt},
        {"only a folder it is part of", f.substr(0, f.size() - 1), std::nullopt},
        {"no PATH", L"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(userpath::WithoutEntry(c.path, f), c.expected) << c.name;
}

TEST(UserPath, AddedAndTakenOffGivesThePathBack)
{
    // "C:\bin;" becomes "C:\bin;F;", and removing ";F" restores it. Appending F without the final
    // separator would give back "C:\bin" instead.
    for (const std::wstring path : {L"", L"C:\\bin", L"C:\\bin;", L";", L";;C:\\bin;;", L"%SystemRoot%;D:\\x"}) {
        const std::optional<std::wstring> added = userpath::WithEntry(path, Folder, true);
        // Stops here when nothing was added, because the next line dereferences the result.
        ASSERT_TRUE(added);
        EXPECT_EQ(userpath::WithoutEntry(*added, Folder), path);
    }
}

} // namespace
