#include "controller_common/file_types.hpp"

#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using ds::cc::file_type_of;
using ds::cc::may_open_received;
using ds::cc::type_facts;

TEST(ExecutableType, RunningTypesAreKnownWhateverTheCase) {
    const struct {
        const wchar_t* path;
        bool runs;
    } rows[] = {
        {L"C:\\in\\x.exe", true}, {L"a.COM", true},       {L"b.Bat", true},     {L"c.cmd", true},   {L"d.js", true},
        {L"e.jse", true},         {L"f.vbs", true},       {L"g.vbe", true},     {L"h.wsf", true},   {L"i.ps1", true},
        {L"j.lnk", true},         {L"k.scr", true},       {L"l.pif", true},     {L"m.hta", true},   {L"n.msi", true},
        {L"o.cpl", true},         {L"p.reg", true},       {L"x.exe. .", true},  {L"x.txt", false},  {L"x.exe.txt", false},
        {L"C:\\a.exe\\b", false}, {L"exe", false},        {L"x.json", false},   {L"", false},       {L"x.", false},
    };
    for (const auto& r : rows) EXPECT_EQ(ds::cc::is_executable_type(r.path), r.runs) << zv_test::narrow(r.path);
}

// programs, scripts, installers, shortcuts, help files, snap-ins and add-ins beyond the first few
TEST(ExecutableType, TheTypesThatRunCodeBeyondTheProgramsAreKnownToo) {
    for (const wchar_t* name : {L"a.jar", L"a.url", L"a.appref-ms", L"a.application", L"a.chm", L"a.msc",
                                L"a.settingcontent-ms", L"a.vb", L"a.wsh", L"a.psc1", L"a.scf", L"a.gadget", L"a.msp",
                                L"a.diagcab", L"a.xll", L"a.jnlp", L"a.library-ms", L"a.search-ms", L"a.iso", L"a.py",
                                L"a.msix", L"a.appx", L"a.ws", L"a.wsc", L"a.sct", L"a.inf", L"a.dll", L"A.XLAM"})
        EXPECT_TRUE(ds::cc::is_executable_type(name)) << zv_test::narrow(name);
    for (const wchar_t* name : {L"a.pdf", L"a.txt", L"a.png", L"a.docx", L"a.zip", L"a.html", L"a.jpeg", L"a.mp4"})
        EXPECT_FALSE(ds::cc::is_executable_type(name)) << zv_test::narrow(name);
}

// Office's add-ins and the documents and templates that carry macros, Access's databases and
// add-ins, and the installers and server pages beside them: never opened, whatever the system
// says of them (under Wine the system vouches for nearly everything)
TEST(ExecutableType, OfficeAddInsAndMacroTypesAreNeverOpened) {
    const ds::cc::type_facts_source vouches = [](const std::wstring&) { return type_facts{false, true}; };
    for (const wchar_t* name :
         {L"deck.ppam", L"deck.PPA", L"setup.vsto", L"a.pptm", L"a.potm", L"a.ppsm", L"a.sldm", L"a.docm",
          L"a.dotm", L"a.wll", L"a.xlsm", L"a.xltm", L"a.xlm", L"a.vsdm", L"a.vssm", L"a.vstm", L"a.accda",
          L"a.accdb", L"a.accde", L"a.accdr", L"a.accdt", L"a.appinstaller", L"a.asp", L"a.aspx", L"a.asx",
          L"a.tmp", L"a.deskthemepack", L"C:\\in\\Deck.PpAm. ", L"C:\\in\\x.vsto::$DATA"}) {
        EXPECT_TRUE(ds::cc::is_executable_type(name)) << zv_test::narrow(name);
        EXPECT_FALSE(may_open_received(name, vouches)) << zv_test::narrow(name);
    }
    // the documents without macros open as before
    for (const wchar_t* name : {L"a.pptx", L"a.docx", L"a.xlsx", L"a.potx", L"a.vsdx", L"a.odp"}) {
        EXPECT_FALSE(ds::cc::is_executable_type(name)) << zv_test::narrow(name);
        EXPECT_TRUE(may_open_received(name, vouches)) << zv_test::narrow(name);
    }
}

// The name as Windows reads it: no drive, no folder, no alternate data stream, no trailing dots
// and blanks, lower case.
TEST(FileType, TheTypeIsTheOneWindowsResolves) {
    const std::pair<std::wstring, std::wstring> rows[] = {
        {L"C:\\in\\Report.PDF", L".pdf"},
        {L"x.exe::$DATA", L".exe"},
        {L"C:\\in\\x.exe:stream", L".exe"},
        {L"C:\\in\\x.exe:stream:$DATA", L".exe"},
        {L"x.txt:hidden.exe", L".txt"}, // the stream's name is no type
        {L"x.exe . .", L".exe"},
        {L"x.exe. :s", L".exe"},
        {L"C:x.JAR", L".jar"},
        {L"\\\\server\\share\\a.b\\c.Url", L".url"},
        {L"D:/data/x.tar.gz", L".gz"},
        {L"C:\\a.exe\\b", L""},
        {L"README", L""},
        {L"x.", L""},
        {L"", L""},
        {L".exe", L".exe"}, // a name that is only a type is still of that type
    };
    for (const auto& [path, type] : rows) EXPECT_EQ(file_type_of(path), type) << zv_test::narrow(path);
}

// A received file is opened only when the system vouches for its type; whatever it cannot vouch
// for is shown in its folder. The system's answers come from a table, its questions are noted.
TEST(OpenReceived, OnlyATypeTheSystemVouchesForIsOpened) {
    const std::map<std::wstring, type_facts> system = {
        {L".pdf", {false, true}},  // associated, not dangerous
        {L".txt", {false, true}},
        {L".bin", {false, false}}, // nothing opens it
        {L".foo", {true, true}},   // the system's own check calls it dangerous
    };
    std::vector<std::wstring> asked;
    const ds::cc::type_facts_source source = [&](const std::wstring& type) {
        asked.push_back(type);
        const auto known = system.find(type);
        return known == system.end() ? type_facts{} : known->second;
    };
    const struct {
        const wchar_t* path;
        bool opens;
        const wchar_t* asked; // the type the system was asked about, or none
    } rows[] = {
        {L"C:\\in\\report.pdf", true, L".pdf"},
        {L"C:\\in\\NOTES.TXT. ", true, L".txt"},
        {L"C:\\in\\data.bin", false, L".bin"},
        {L"C:\\in\\x.foo", false, L".foo"},
        {L"C:\\in\\x.unknown", false, L".unknown"}, // what the system does not know it cannot vouch for
        {L"C:\\in\\x.exe", false, nullptr},         // the known list answers without asking
        {L"C:\\in\\x.jar", false, nullptr},
        {L"C:\\in\\x.pdf::$DATA", true, L".pdf"},
        {L"C:\\in\\x.exe::$DATA", false, nullptr},
        {L"C:\\in\\x.exe:s", false, nullptr},
        {L"C:\\in\\x.txt:a.exe", false, nullptr}, // the shell would take the stream for a program
        {L"x.pdf:s.JS. ", false, nullptr},
        {L"C:\\in\\README", false, nullptr}, // no type, nothing to vouch for
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(zv_test::narrow(r.path));
        asked.clear();
        EXPECT_EQ(may_open_received(r.path, source), r.opens);
        EXPECT_EQ(asked, r.asked ? std::vector<std::wstring>{r.asked} : std::vector<std::wstring>{});
    }
    EXPECT_FALSE(may_open_received(L"C:\\in\\report.pdf", {})) << "nobody to ask, nothing vouched for";
}
