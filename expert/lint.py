#!/usr/bin/env python3
"""Rejects, in the expert's MQL sources, the C++-only forms MetaEditor does
not compile. The sources are also built as C++ by the tests, so a form C++
accepts and MQL refuses would pass every test and fail in the terminal.

    lint.py FILE...        lint the files; exit 1 on any finding
    lint.py --self-test    check every rule against a bad and a good snippet
"""
import re
import sys

# (name, pattern) over the code with comments and literals blanked.
RULES = [
    ("nullptr", re.compile(r"\bnullptr\b")),
    ("-> member access", re.compile(r"->")),
    ("auto", re.compile(r"\bauto\b")),
    ("std::", re.compile(r"\bstd\s*::")),
    ("cast keyword", re.compile(r"\b(static|dynamic|reinterpret|const)_cast\b")),
    ("lambda", re.compile(r"\[\s*[&=]?[\w\s,&=]*\]\s*(\([^)]*\)\s*)?\{|\[\s*[&=]\s*\]")),
    ("range-for", re.compile(r"\bfor\s*\(([^;()]|\([^()]*\))*:([^;()]|\([^()]*\))*\)")),
    ("local reference", re.compile(r"^\s*(const\s+)?\w+\s*&\s*\w+\s*=", re.M)),
    ("brace initialisation", re.compile(r"\b(?!else\b|do\b)[A-Za-z_]\w*\s*\{\s*[^\s}][^{};]*\}\s*;|\breturn\s*\{|\(\s*\{")),
    ("#if expression", re.compile(r"^\s*#\s*(if|elif)\b", re.M)),
    ("string plus integer", re.compile(r"\"\s*\+\s*[-+]?\d|\b\d+\s*\+\s*\"")),
    ("C++-only keyword", re.compile(r"\b(constexpr|noexcept|decltype|using|typename|static_assert|unsigned|nullptr_t)\b")),
    ("#pragma", re.compile(r"^\s*#\s*pragma\b", re.M)),
]


def blank(code):
    """Comments become spaces, string and character literals keep their
    quotes with the inside blanked; line numbers stay."""
    out = []
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if code.startswith("//", i):
            j = code.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif code.startswith("/*", i):
            j = code.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", code[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and code[j] != c and code[j] != "\n":
                j += 2 if code[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def findings(code):
    text = blank(code)
    found = []
    for name, pattern in RULES:
        for m in pattern.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            found.append((line, name))
    return sorted(found)


# One snippet per rule that must be rejected, and code that must pass.
BAD = {
    "nullptr": "void f() { g(nullptr); }",
    "-> member access": "void f() { p->x = 1; }",
    "auto": "void f() { auto x = 1; }",
    "std::": "void f() { std::string s; }",
    "cast keyword": "int f(double d) { return static_cast<int>(d); }",
    "lambda": "void f() { g([&](int x) { return x; }); }",
    "range-for": "void f() { for(int x : values) g(x); }",
    "local reference": "void f()\n{\n   int &r = g_count;\n}",
    "brace initialisation": "void f() { int x{5}; }",
    "#if expression": "#if VERSION > 2\n#endif",
    "string plus integer": 'void f() { Print("count " + 5); }',
    "C++-only keyword": "constexpr int kSize = 4;",
    "#pragma": "#pragma once",
}
GOOD = """
#ifdef VELMORA_MT5
#property strict
#endif
input int Count = 5;  // "a" + 5 in a comment is fine
string g_names[10];
bool VB_Get(int id, ulong &ticket, double &price);
void f(const int reason)
{
   int flags = 3;
   if((flags & 1) != 0 && reason > 0)
      Print("flags: " + IntegerToString(flags) + " -> ok, for(a : b)");
   for(int i = 0; i < 10; i++)
      g_names[i] = "";
   switch(reason)
   {
      case 1: return;
   }
   double x = (double)flags;
   MqlTradeRequest request;
   ZeroMemory(request);
   if(x > 0)
   {
      x = 0;
   }
   else
   {
      x = 1;
   }
}
"""


def self_test():
    ok = True
    for name, snippet in BAD.items():
        got = {n for _, n in findings(snippet)}
        if name not in got:
            print("self-test: '%s' not rejected in: %s" % (name, snippet))
            ok = False
    for line, name in findings(GOOD):
        print("self-test: good code rejected at line %d: %s" % (line, name))
        ok = False
    return ok


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    bad = 0
    for path in argv[1:]:
        with open(path, encoding="utf-8") as f:
            code = f.read()
        for line, name in findings(code):
            print("%s:%d: %s is not MQL" % (path, line, name))
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
