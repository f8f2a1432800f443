/*
 * Holds the category names and the first routines as constant tables and hands them out as
 * vectors, which FillSampleLibrary inserts row by row. A routine refers to its category by text
 * and nothing here checks that the name exists, so the two tables must be kept in step by hand.
 * The order of the entries is the order in which the rows are inserted, with the routines from
 * appendMoreSampleRoutines after the ones in this table. Each call builds a new vector, so a
 * caller may change its own without affecting the next call.
 */
#include <iterator>

#include "sample/SampleLibrary.h"

// The sample library's routines: short, self-contained Visual Basic 6 code of our own.
namespace vantry::sample {

namespace {

// Each spelling must match the category field of its routines exactly: a routine filed under
// "Math" would be stored with that text while the category row says "Maths". The table below has
// routines for the first three names only, so those for the other four have to come from
// appendMoreSampleRoutines.
const char* const kCategories[] = {
    "Strings",     "Files and folders", "Dates and times", "Maths", "Arrays and collections",
    "Windows API", "Error handling",
};

// The code texts are raw literals that end only at )vb", so quotes and backslashes stand as typed,
// but so does the indentation: reindenting these lines would change what is stored. Descriptions
// are ordinary literals whose adjacent pieces join with nothing between them, so each piece needs
// its own trailing space or \n. Some results to hold on to when editing: CountOccurrences("aaaa",
// "aa") finds positions 1 and 3 and gives 2; DaysInMonth(2023, 12) asks for day 0 of month 13 and
// gives 31; AddWorkdays with 1 from a Friday passes Saturday and Sunday and stops on Monday.
const SampleRoutine kRoutines[] = {
    {"Strings", "CountOccurrences",
     "Counts how often Find occurs in Text, without overlaps.\n"
     "Pass vbTextCompare as the third argument to ignore letter case. An empty Find gives 0.",
     R"vb(Public Function CountOccurrences(ByVal Text As String, ByVal Find As String, _
    Optional ByVal Compare As VbCompareMethod = vbBinaryCompare) As Long
    Dim Position As Long
    Dim Count As Long

    If Len(Find) = 0 Then Exit Function
    Position = InStr(1, Text, Find, Compare)
    Do While Position > 0
        Count = Count + 1
        Position = InStr(Position + Len(Find), Text, Find, Compare)
    Loop
    CountOccurrences = Count
End Function)vb"},
    {"Strings", "PadLeft",
     "Right-aligns Text in a field of Width characters by putting PadChar in front of it.\n"
     "A text that is already as wide or wider comes back unchanged. Use \"0\" as PadChar for "
     "numbers with leading zeros.",
     R"vb(Public Function PadLeft(ByVal Text As String, ByVal Width As Long, _
    Optional ByVal PadChar As String = " ") As String
    If Len(Text) >= Width Or Len(PadChar) = 0 Then
        PadLeft = Text
    Else
        PadLeft = String$(Width - Len(Text), PadChar) & Text
    End If
End Function)vb"},
    {"Strings", "IsBlank",
     "True when Value is Null, Empty, an empty text or spaces only.\n"
     "Handy for fields read from a recordset, which may be Null.",
     R"vb(Public Function IsBlank(ByVal Value As Variant) As Boolean
    If IsNull(Value) Or IsEmpty(Value) Then
        IsBlank = True
    Else
        IsBlank = (Len(Trim$(CStr(Value))) = 0)
    End If
End Function)vb"},
    {"Strings", "QuoteSql",
     "Puts Text between apostrophes and doubles every apostrophe inside, so O'Brien becomes "
     "'O''Brien'.\n"
     "Prefer a parameterised query (an ADODB.Command with parameters) where you can; this is for "
     "the odd literal.",
     R"vb(Public Function QuoteSql(ByVal Text As String) As String
    QuoteSql = "'" & Replace$(Text, "'", "''") & "'"
End Function)vb"},
    {"Strings", "WordCount",
     "Counts the words of Text: runs of characters between spaces, tabs and line breaks.",
     R"vb(Public Function WordCount(ByVal Text As String) As Long
    Dim Words() As String
    Dim i As Long
    Dim Count As Long

    Text = Replace$(Text, vbTab, " ")
    Text = Replace$(Text, vbCr, " ")
    Text = Replace$(Text, vbLf, " ")
    Words = Split(Text, " ")
    For i = LBound(Words) To UBound(Words)
        If Len(Words(i)) > 0 Then Count = Count + 1
    Next i
    WordCount = Count
End Function)vb"},

    {"Files and folders", "FileExists",
     "True when Path names an existing file (not a folder).\n"
     "GetAttr finds hidden and system files too, and unlike Dir$ it does not disturb a Dir$ "
     "loop that is running.",
     R"vb(Public Function FileExists(ByVal Path As String) As Boolean
    On Error Resume Next
    FileExists = ((GetAttr(Path) And vbDirectory) = 0)
    On Error GoTo 0
End Function)vb"},
    {"Files and folders", "FolderExists", "True when Path names an existing folder.",
     R"vb(Public Function FolderExists(ByVal Path As String) As Boolean
    On Error Resume Next
    FolderExists = ((GetAttr(Path) And vbDirectory) = vbDirectory)
    On Error GoTo 0
End Function)vb"},
    {"Files and folders", "AddBackslash",
     "Makes sure a folder path ends with a backslash, so a file name can be appended.\n"
     "An empty path stays empty.",
     R"vb(Public Function AddBackslash(ByVal Path As String) As String
    If Len(Path) = 0 Or Right$(Path, 1) = "\" Then
        AddBackslash = Path
    Else
        AddBackslash = Path & "\"
    End If
End Function)vb"},
    {"Files and folders", "ReadTextFile",
     "Reads a whole file into a string in one go.\n"
     "The bytes are converted with the system's ANSI code page, as Visual Basic's own file "
     "statements do. An error (a missing file, say) is passed on to the caller after the file "
     "is closed.",
     R"vb(Public Function ReadTextFile(ByVal Path As String) As String
    Dim FileNumber As Integer
    Dim Text As String
    Dim Number As Long
    Dim Description As String

    On Error GoTo Failed
    FileNumber = FreeFile
    Open Path For Binary Access Read As #FileNumber
    Text = Space$(LOF(FileNumber))
    Get #FileNumber, , Text
    Close #FileNumber
    ReadTextFile = Text
    Exit Function

Failed:
    Number = Err.Number
    Description = Err.Description
    Close #FileNumber
    Err.Raise Number, "ReadTextFile", Description
End Function)vb"},
    {"Files and folders", "WriteTextFile",
     "Writes Text to a file, replacing what it held. No line break is added at the end.",
     R"vb(Public Sub WriteTextFile(ByVal Path As String, ByVal Text As String)
    Dim FileNumber As Integer

    FileNumber = FreeFile
    Open Path For Output As #FileNumber
    Print #FileNumber, Text;
    Close #FileNumber
End Sub)vb"},

    {"Dates and times", "IsLeapYear",
     "True for a leap year of the Gregorian calendar: every fourth year, except the "
     "centuries that 400 does not divide.",
     R"vb(Public Function IsLeapYear(ByVal Year As Integer) As Boolean
    IsLeapYear = (Year Mod 4 = 0 And Year Mod 100 <> 0) Or (Year Mod 400 = 0)
End Function)vb"},
    {"Dates and times", "DaysInMonth",
     "The number of days in a month of a year.\n"
     "Day 0 of the next month is the last day of this one; DateSerial rolls month 13 over into "
     "January.",
     R"vb(Public Function DaysInMonth(ByVal Year As Integer, ByVal Month As Integer) As Integer
    DaysInMonth = Day(DateSerial(Year, Month + 1, 0))
End Function)vb"},
    {"Dates and times", "LastDayOfMonth",
     "The date of the last day of the month that AnyDate falls in.",
     R"vb(Public Function LastDayOfMonth(ByVal AnyDate As Date) As Date
    LastDayOfMonth = DateSerial(Year(AnyDate), Month(AnyDate) + 1, 0)
End Function)vb"},
    {"Dates and times", "AgeInYears",
     "Full years from BirthDate to OnDate (today when left out).\n"
     "Someone born on 29 February has a birthday on 1 March in other years.",
     R"vb(Public Function AgeInYears(ByVal BirthDate As Date, Optional ByVal OnDate As Variant) As Integer
    Dim Years As Integer

    If IsMissing(OnDate) Then OnDate = Date
    Years = Year(OnDate) - Year(BirthDate)
    If DateSerial(Year(OnDate), Month(BirthDate), Day(BirthDate)) > DateValue(OnDate) Then
        Years = Years - 1
    End If
    AgeInYears = Years
End Function)vb"},
    {"Dates and times", "AddWorkdays",
     "Adds a number of working days (Monday to Friday) to a date; a negative number goes "
     "back.\n"
     "Public holidays are not known to it.",
     R"vb(Public Function AddWorkdays(ByVal StartDate As Date, ByVal Days As Long) As Date
    Dim Result As Date
    Dim Stepping As Long

    Result = StartDate
    If Days < 0 Then Stepping = -1 Else Stepping = 1
    Do While Days <> 0
        Result = Result + Stepping
        If Weekday(Result, vbMonday) < 6 Then Days = Days - Stepping
    Loop
    AddWorkdays = Result
End Function)vb"},
};

}  // namespace

std::vector<const char*> sampleCategories() {
    // Only the pointers are copied. The literals they point to last as long as the program, so an
    // element stays valid after the vector is gone. The length comes from the array itself, so a
    // new name needs no count changed.
    return {std::begin(kCategories), std::end(kCategories)};
}

// As with the categories, the entries hold pointers to literals, so copying or reordering them
// never touches the texts.
std::vector<SampleRoutine> sampleRoutines() {
    std::vector<SampleRoutine> routines(std::begin(kRoutines), std::end(kRoutines));
    // Adds to the same vector through a reference, so it has to run after the copy above for this
    // table's routines to come first. Without it the last four categories would be created with no
    // routines in them.
    appendMoreSampleRoutines(routines);
    return routines;
}

}  // namespace vantry::sample
