/*
 * Supplies a fixed batch of ready-made Visual Basic routines, grouped as maths, arrays and
 * collections, Windows API and error handling, and adds them to a list the caller owns. The Visual
 * Basic text is plain data here: this code neither parses nor runs it. The table is private to
 * this source file, and the append function at the end is the way out for its contents. Control
 * runs one way, from the constant table into the caller's vector, with no state kept between
 * calls. A new routine therefore needs a new table entry and no change to the function.
 */
#include <iterator>

#include "sample/SampleLibrary.h"

namespace vantry::sample {

namespace {

const SampleRoutine kMoreRoutines[] = {
    {"Maths", "Gcd",
     "The greatest common divisor of two whole numbers, by Euclid's algorithm.\n"
     "Gcd(0, 0) is 0.",
     R"vb(Public Function Gcd(ByVal A As Long, ByVal B As Long) As Long
    Dim Remainder As Long

    A = Abs(A)
    B = Abs(B)
    Do While B <> 0
        Remainder = A Mod B
        A = B
        B = Remainder
    Loop
    Gcd = A
End Function)vb"},
    {"Maths", "Lcm",
     "The least common multiple of two whole numbers; 0 when either is 0.\n"
     "Needs Gcd from the same category. Dividing before multiplying keeps it from overflowing "
     "early.",
     R"vb(Public Function Lcm(ByVal A As Long, ByVal B As Long) As Long
    If A = 0 Or B = 0 Then
        Lcm = 0
    Else
        Lcm = Abs(A \ Gcd(A, B) * B)
    End If
End Function)vb"},
    {"Maths", "RoundHalfUp",
     "Rounds to Digits decimal places with halves going away from zero, as taught at school.\n"
     "Visual Basic's own Round sends halves to the even neighbour (Round(2.5) is 2). The sum is "
     "done in Decimal, so 2.675 rounds to 2.68 although a Double cannot hold it exactly.",
     R"vb(Public Function RoundHalfUp(ByVal Number As Double, Optional ByVal Digits As Integer = 0) As Double
    Dim Factor As Variant

    Factor = CDec(10 ^ Digits)
    RoundHalfUp = Sgn(Number) * Int(CDec(Abs(Number)) * Factor + 0.5) / Factor
End Function)vb"},
    {"Maths", "Clamp", "Keeps Value within Lowest and Highest.",
     R"vb(Public Function Clamp(ByVal Value As Double, ByVal Lowest As Double, _
    ByVal Highest As Double) As Double
    If Value < Lowest Then
        Clamp = Lowest
    ElseIf Value > Highest Then
        Clamp = Highest
    Else
        Clamp = Value
    End If
End Function)vb"},
    {"Maths", "IsPrime",
     "True when Number is a prime, by trial division with the odd numbers up to its square "
     "root.\n"
     "Comparing Divisor with Number \\ Divisor rather than squaring it cannot overflow.",
     R"vb(Public Function IsPrime(ByVal Number As Long) As Boolean
    Dim Divisor As Long

    If Number < 2 Then Exit Function
    If Number Mod 2 = 0 Then
        IsPrime = (Number = 2)
        Exit Function
    End If
    Divisor = 3
    Do While Divisor <= Number \ Divisor
        If Number Mod Divisor = 0 Then Exit Function
        Divisor = Divisor + 2
    Loop
    IsPrime = True
End Function)vb"},

    {"Arrays and collections", "Don't repeat: RemoveDuplicates",
     "Returns the items of a string array without repeats, in their first order.\n"
     "A Collection remembers what was seen; its keys ignore letter case, so \"Apple\" and "
     "\"apple\" count as one. Items must hold at least one element.",
     R"vb(Public Function RemoveDuplicates(Items() As String) As String()
    Dim Seen As Collection
    Dim Result() As String
    Dim Count As Long
    Dim i As Long

    Set Seen = New Collection
    ReDim Result(LBound(Items) To UBound(Items))
    For i = LBound(Items) To UBound(Items)
        On Error Resume Next
        Seen.Add i, "k" & Items(i)
        If Err.Number = 0 Then
            Result(LBound(Items) + Count) = Items(i)
            Count = Count + 1
        End If
        On Error GoTo 0
    Next i
    ReDim Preserve Result(LBound(Items) To LBound(Items) + Count - 1)
    RemoveDuplicates = Result
End Function)vb"},
    {"Arrays and collections", "QuickSort",
     "Sorts a string array in place, from First to Last.\n"
     "Call it as QuickSort Names, LBound(Names), UBound(Names). Texts compare as Option "
     "Compare sets for the module.",
     R"vb(Public Sub QuickSort(Items() As String, ByVal First As Long, ByVal Last As Long)
    Dim Low As Long
    Dim High As Long
    Dim Pivot As String
    Dim Swap As String

    Low = First
    High = Last
    Pivot = Items((First + Last) \ 2)
    Do While Low <= High
        Do While Items(Low) < Pivot
            Low = Low + 1
        Loop
        Do While Items(High) > Pivot
            High = High - 1
        Loop
        If Low <= High Then
            Swap = Items(Low)
            Items(Low) = Items(High)
            Items(High) = Swap
            Low = Low + 1
            High = High - 1
        End If
    Loop
    If First < High Then QuickSort Items, First, High
    If Low < Last Then QuickSort Items, Low, Last
End Sub)vb"},
    {"Arrays and collections", "ArrayIsEmpty",
     "True when an array has no elements: never dimensioned, erased, or as Split returns "
     "for an empty text.\n"
     "Also True when Items holds no array at all.",
     R"vb(Public Function ArrayIsEmpty(Items As Variant) As Boolean
    Dim Upper As Long

    On Error Resume Next
    Upper = UBound(Items)
    If Err.Number <> 0 Then
        ArrayIsEmpty = True
    Else
        ArrayIsEmpty = (Upper < LBound(Items))
    End If
    On Error GoTo 0
End Function)vb"},
    {"Arrays and collections", "CollectionHasKey",
     "True when a Collection holds an item under Key (letter case ignored).\n"
     "Works for items that are objects as well as for plain values.",
     R"vb(Public Function CollectionHasKey(ByVal Items As Collection, ByVal Key As String) As Boolean
    On Error Resume Next
    Items.Item Key
    CollectionHasKey = (Err.Number = 0)
    On Error GoTo 0
End Function)vb"},

    {"Windows API", "Pause",
     "Waits about Milliseconds while the forms stay responsive, without using the processor "
     "the way an empty DoEvents loop does.\n"
     "Put the Declare at the top of a standard module.",
     R"vb(Private Declare Sub Sleep Lib "kernel32" (ByVal dwMilliseconds As Long)

Public Sub Pause(ByVal Milliseconds As Long)
    Dim Remaining As Long

    Remaining = Milliseconds
    Do While Remaining > 0
        DoEvents
        If Remaining > 50 Then
            Sleep 50
        Else
            Sleep Remaining
        End If
        Remaining = Remaining - 50
    Loop
End Sub)vb"},
    {"Windows API", "TimerSeconds",
     "Seconds from the high-resolution performance counter, for timing code far more finely "
     "than Timer.\n"
     "Take it before and after the work and subtract. The Currency type holds the 64-bit "
     "counts; both are scaled alike, so the quotient is right.",
     R"vb(Private Declare Function QueryPerformanceCounter Lib "kernel32" (Counter As Currency) As Long
Private Declare Function QueryPerformanceFrequency Lib "kernel32" (Frequency As Currency) As Long

Public Function TimerSeconds() As Double
    Dim Counter As Currency
    Dim Frequency As Currency

    QueryPerformanceFrequency Frequency
    QueryPerformanceCounter Counter
    TimerSeconds = Counter / Frequency
End Function)vb"},
    {"Windows API", "WindowsFolder",
     "The Windows folder, such as C:\\Windows, without a backslash at the end.",
     R"vb(Private Declare Function GetWindowsDirectory Lib "kernel32" Alias "GetWindowsDirectoryA" _
    (ByVal lpBuffer As String, ByVal nSize As Long) As Long

Public Function WindowsFolder() As String
    Dim Buffer As String
    Dim Length As Long

    Buffer = String$(260, vbNullChar)
    Length = GetWindowsDirectory(Buffer, Len(Buffer))
    WindowsFolder = Left$(Buffer, Length)
End Function)vb"},
    {"Windows API", "CurrentUserName",
     "The name the current user logged on with; an empty text if Windows does not say.\n"
     "GetUserName returns the length with the closing null character counted.",
     R"vb(Private Declare Function GetUserName Lib "advapi32.dll" Alias "GetUserNameA" _
    (ByVal lpBuffer As String, nSize As Long) As Long

Public Function CurrentUserName() As String
    Dim Buffer As String
    Dim Size As Long

    Size = 257
    Buffer = String$(Size, vbNullChar)
    If GetUserName(Buffer, Size) <> 0 Then
        CurrentUserName = Left$(Buffer, Size - 1)
    End If
End Function)vb"},
    {"Windows API", "OpenDocument",
     "Opens a file, folder or web address with the program Windows associates with it, as a "
     "double-click in Explorer does.\n"
     "Returns False when Windows could not open it.",
     R"vb(Private Declare Function ShellExecute Lib "shell32.dll" Alias "ShellExecuteA" _
    (ByVal hwnd As Long, ByVal lpOperation As String, ByVal lpFile As String, _
    ByVal lpParameters As String, ByVal lpDirectory As String, ByVal nShowCmd As Long) As Long

Private Const SW_SHOWNORMAL As Long = 1

Public Function OpenDocument(ByVal Path As String, Optional ByVal OwnerHwnd As Long = 0) As Boolean
    OpenDocument = (ShellExecute(OwnerHwnd, "open", Path, vbNullString, vbNullString, _
        SW_SHOWNORMAL) > 32)
End Function)vb"},

    {"Error handling", "Error handler template",
     "The usual shape of a procedure that handles its errors: one exit point that tidies up, "
     "reached both normally and after an error.\n"
     "Rename DoSomething and put the work between the labels.",
     R"vb(Public Sub DoSomething()
    On Error GoTo ErrorHandler

    ' The work goes here.

ExitHere:
    ' Tidy up here: close files, release objects.
    Exit Sub

ErrorHandler:
    MsgBox "Error " & Err.Number & ": " & Err.Description, vbExclamation, "DoSomething"
    Resume ExitHere
End Sub)vb"},
    {"Error handling", "DescribeError",
     "One line that tells what the current error is and where it came from, for a message or "
     "a log.\n"
     "Call it in an error handler before anything that could reset Err.",
     R"vb(Public Function DescribeError(Optional ByVal Where As String) As String
    Dim Text As String

    Text = "Error " & Err.Number & " (" & Err.Description & ")"
    If Len(Err.Source) > 0 Then Text = Text & " in " & Err.Source
    If Len(Where) > 0 Then Text = Text & ", at " & Where
    DescribeError = Text
End Function)vb"},
    {"Error handling", "LogError",
     "Appends the current error, with the time and the place, to errors.log in the program's "
     "folder.\n"
     "It raises no error of its own, even when the log cannot be written; Err is cleared "
     "afterwards.",
     R"vb(Public Sub LogError(ByVal Where As String)
    Dim FileNumber As Integer
    Dim Number As Long
    Dim Description As String

    Number = Err.Number
    Description = Err.Description
    On Error Resume Next
    FileNumber = FreeFile
    Open App.Path & "\errors.log" For Append As #FileNumber
    Print #FileNumber, Format$(Now, "yyyy-mm-dd hh:nn:ss") & vbTab & Where & vbTab & _
        Number & vbTab & Description
    Close #FileNumber
End Sub)vb"},
    {"Error handling", "Raise your own errors",
     "Numbers of your own start at vbObjectError + 512 or above, so they do not clash with "
     "Visual Basic's.\n"
     "An Enum keeps them together; callers can test Err.Number against its names.",
     R"vb(Public Enum AppError
    aeInvalidInput = vbObjectError + 1000
    aeNotFound = vbObjectError + 1001
End Enum

Public Sub CheckQuantity(ByVal Quantity As Long)
    If Quantity <= 0 Then
        Err.Raise aeInvalidInput, "CheckQuantity", "The quantity must be at least 1."
    End If
End Sub)vb"},
};

}  // namespace

// Adds to what the vector already holds and does not clear it or look for duplicates, so a second
// call on the same vector lists these routines twice. The new entries follow the existing ones in
// table order, which keeps each category's routines together within this batch. An empty vector is
// fine and ends up holding just this table.
void appendMoreSampleRoutines(std::vector<SampleRoutine>& routines) {
    // std::begin and std::end take the length from the array type, so an added or removed entry is
    // picked up without a count to maintain. The elements are copied, since the table is const,
    // and later changes to the vector's entries leave the table as it was. The insertion may
    // reallocate the vector, so pointers, references and iterators into it that were obtained
    // earlier must not be used afterwards.
    routines.insert(routines.end(), std::begin(kMoreRoutines), std::end(kMoreRoutines));
}

}  // namespace vantry::sample
