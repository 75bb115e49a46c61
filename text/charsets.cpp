// The charset registry: the label table and the lookups over it.
#include "text/charsets.h"

#include <array>

#include "text/mail_text.h"

namespace trawlbox {
namespace {

// One table row ties a charset value to the labels that stand for it. A value may have several
// rows: ISO_8859_1 has rows 1, 18, 44 and 99, and UTF_16 has rows 9 and 10. CP895 and UTF_7mod
// have none, so each lookup below handles those two before or beside its walk over the table.
struct TLabelRow {
  // What CharsetFromName returns for a label of this row, and the key by which CharsetName and
  // CharsetLabels find the row.
  TMimeChar value;
  // The lookups fold the label they are given to upper case and then compare exact bytes, so a
  // lower-case letter here would make that label impossible to find. The text is a string literal,
  // so views cut from it stay valid for the whole run.
  std::string_view labels;  // upper case, single spaces; the first is canonical
};

// The order decides which row wins in both directions.
constexpr std::array<TLabelRow, 113> kLabelTable = {{
    {TMimeChar::ISO_8859_1,
     "ISO-8859-1 CP819 IBM819 ISO-IR-100 ISO8859-1 ISO_8859-1 ISO_8859-1:1987 L1 LATIN1 CSISOLATIN1"},  // 1
    {TMimeChar::UTF_8, "UTF-8"},                                                                        // 2
    {TMimeChar::UCS_2, "ISO-10646-UCS-2 UCS-2 CSUNICODE"},                                              // 3
    {TMimeChar::UCS_2, "UCS-2BE UNICODE-1-1 UNICODEBIG CSUNICODE11"},                                   // 4
    {TMimeChar::UCS_2LE, "UCS-2LE UNICODELITTLE"},                                                      // 5
    {TMimeChar::UCS_4, "ISO-10646-UCS-4 UCS-4 CSUCS4"},                                                 // 6
    {TMimeChar::UCS_4, "UCS-4BE"},                                                                      // 7
    {TMimeChar::UCS_4LE, "UCS-4LE"},                                                                    // 8
    {TMimeChar::UTF_16, "UTF-16"},                                                                      // 9
    {TMimeChar::UTF_16, "UTF-16BE"},                                                                    // 10
    {TMimeChar::UTF_16LE, "UTF-16LE"},                                                                  // 11
    {TMimeChar::UTF_32, "UTF-32"},                                                                      // 12
    {TMimeChar::UTF_32, "UTF-32BE"},                                                                    // 13
    {TMimeChar::UTF_32LE, "UTF-32LE"},                                                                  // 14
    {TMimeChar::UTF_7, "UNICODE-1-1-UTF-7 UTF-7 CSUNICODE11UTF7"},                                      // 15
    {TMimeChar::C99, "C99"},                                                                            // 16
    {TMimeChar::JAVA, "JAVA"},                                                                          // 17
    {TMimeChar::ISO_8859_1,
     "US-ASCII ANSI_X3.4-1968 ANSI_X3.4-1986 ASCII CP367 IBM367 ISO-IR-6 ISO646-US ISO_646.IRV:1991 US CSASCII"},  // 18
    {TMimeChar::ISO_8859_2, "ISO-8859-2 ISO-IR-101 ISO8859-2 ISO_8859-2 ISO_8859-2:1987 L2 LATIN2 CSISOLATIN2"},   // 19
    {TMimeChar::ISO_8859_3, "ISO-8859-3 ISO-IR-109 ISO8859-3 ISO_8859-3 ISO_8859-3:1988 L3 LATIN3 CSISOLATIN3"},   // 20
    {TMimeChar::ISO_8859_4, "ISO-8859-4 ISO-IR-110 ISO8859-4 ISO_8859-4 ISO_8859-4:1988 L4 LATIN4 CSISOLATIN4"},   // 21
    {TMimeChar::ISO_8859_5,
     "ISO-8859-5 CYRILLIC ISO-IR-144 ISO8859-5 ISO_8859-5 ISO_8859-5:1988 CSISOLATINCYRILLIC"},  // 22
    {TMimeChar::ISO_8859_6,
     "ISO-8859-6 ARABIC ASMO-708 ECMA-114 ISO-IR-127 ISO8859-6 ISO_8859-6 ISO_8859-6:1987 CSISOLATINARABIC"},  // 23
    {TMimeChar::ISO_8859_7,
     "ISO-8859-7 ECMA-118 ELOT_928 GREEK GREEK8 ISO-IR-126 ISO8859-7 ISO_8859-7 ISO_8859-7:1987 CSISOLATINGREEK"},  // 24
    {TMimeChar::ISO_8859_8,
     "ISO-8859-8 HEBREW ISO_8859-8 ISO-IR-138 ISO8859-8 ISO_8859-8:1988 CSISOLATINHEBREW ISO-8859-8-I"},          // 25
    {TMimeChar::ISO_8859_9, "ISO-8859-9 ISO-IR-148 ISO8859-9 ISO_8859-9 ISO_8859-9:1989 L5 LATIN5 CSISOLATIN5"},  // 26
    {TMimeChar::ISO_8859_10,
     "ISO-8859-10 ISO-IR-157 ISO8859-10 ISO_8859-10 ISO_8859-10:1992 L6 LATIN6 CSISOLATIN6"},  // 27
    {TMimeChar::ISO_8859_13, "ISO-8859-13 ISO-IR-179 ISO8859-13 ISO_8859-13 L7 LATIN7"},       // 28
    {TMimeChar::ISO_8859_14,
     "ISO-8859-14 ISO-CELTIC ISO-IR-199 ISO8859-14 ISO_8859-14 ISO_8859-14:1998 L8 LATIN8"},              // 29
    {TMimeChar::ISO_8859_15, "ISO-8859-15 ISO-IR-203 ISO8859-15 ISO_8859-15 ISO_8859-15:1998"},           // 30
    {TMimeChar::ISO_8859_16, "ISO-8859-16 ISO-IR-226 ISO8859-16 ISO_8859-16 ISO_8859-16:2000"},           // 31
    {TMimeChar::KOI8_R, "KOI8-R CSKOI8R"},                                                                // 32
    {TMimeChar::KOI8_U, "KOI8-U"},                                                                        // 33
    {TMimeChar::KOI8_RU, "KOI8-RU"},                                                                      // 34
    {TMimeChar::CP1250, "WINDOWS-1250 CP1250 MS-EE"},                                                     // 35
    {TMimeChar::CP1251, "WINDOWS-1251 CP1251 MS-CYRL"},                                                   // 36
    {TMimeChar::CP1252, "WINDOWS-1252 CP1252 MS-ANSI"},                                                   // 37
    {TMimeChar::CP1253, "WINDOWS-1253 CP1253 MS-GREEK"},                                                  // 38
    {TMimeChar::CP1254, "WINDOWS-1254 CP1254 MS-TURK"},                                                   // 39
    {TMimeChar::CP1255, "WINDOWS-1255 CP1255 MS-HEBR"},                                                   // 40
    {TMimeChar::CP1256, "WINDOWS-1256 CP1256 MS-ARAB"},                                                   // 41
    {TMimeChar::CP1257, "WINDOWS-1257 CP1257 WINBALTRIM"},                                                // 42
    {TMimeChar::CP1258, "WINDOWS-1258 CP1258"},                                                           // 43
    {TMimeChar::ISO_8859_1, "850 CP850 IBM850 CSPC850MULTILINGUAL"},                                      // 44
    {TMimeChar::CP862, "862 CP862 IBM862 CSPC862LATINHEBREW"},                                            // 45
    {TMimeChar::CP866, "866 CP866 IBM866 CSIBM866"},                                                      // 46
    {TMimeChar::MAC, "MAC MACINTOSH MACROMAN CSMACINTOSH"},                                               // 47
    {TMimeChar::MACCE, "MACCENTRALEUROPE"},                                                               // 48
    {TMimeChar::MACICE, "MACICELAND"},                                                                    // 49
    {TMimeChar::MACCRO, "MACCROATIAN"},                                                                   // 50
    {TMimeChar::MACRO, "MACROMANIA"},                                                                     // 51
    {TMimeChar::MACCYR, "MACCYRILLIC"},                                                                   // 52
    {TMimeChar::MACUK, "MACUKRAINE"},                                                                     // 53
    {TMimeChar::MACGR, "MACGREEK"},                                                                       // 54
    {TMimeChar::MACTU, "MACTURKISH"},                                                                     // 55
    {TMimeChar::MACHEB, "MACHEBREW"},                                                                     // 56
    {TMimeChar::MACAR, "MACARABIC"},                                                                      // 57
    {TMimeChar::MACTH, "MACTHAI"},                                                                        // 58
    {TMimeChar::ROMAN8, "HP-ROMAN8 R8 ROMAN8 CSHPROMAN8"},                                                // 59
    {TMimeChar::NEXTSTEP, "NEXTSTEP"},                                                                    // 60
    {TMimeChar::ARMASCII, "ARMSCII-8"},                                                                   // 61
    {TMimeChar::GEORGIAN_AC, "GEORGIAN-ACADEMY"},                                                         // 62
    {TMimeChar::GEORGIAN_PS, "GEORGIAN-PS"},                                                              // 63
    {TMimeChar::KOI8_T, "KOI8-T"},                                                                        // 64
    {TMimeChar::MULELAO, "MULELAO-1"},                                                                    // 65
    {TMimeChar::CP1133, "CP1133 IBM-CP1133"},                                                             // 66
    {TMimeChar::TIS620, "TIS-620 ISO-IR-166 TIS620 TIS620-0 TIS620.2529-1 TIS620.2533-0 TIS620.2533-1"},  // 67
    {TMimeChar::CP874, "CP874 WINDOWS-874"},                                                              // 68
    {TMimeChar::VISCII, "VISCII VISCII1.1-1 CSVISCII"},                                                   // 69
    {TMimeChar::TCVN, "TCVN TCVN-5712 TCVN5712-1 TCVN5712-1:1993"},                                       // 70
    {TMimeChar::ISO_IR_14, "ISO-IR-14 ISO646-JP JIS_C6220-1969-RO JP CSISO14JISC6220RO"},                 // 71
    {TMimeChar::JIS_X0201, "JISX0201-1976 JIS_X0201 X0201 CSHALFWIDTHKATAKANA"},                          // 72
    {TMimeChar::JIS_X0208,
     "ISO-IR-87 JIS0208 JIS_C6226-1983 JIS_X0208 JIS_X0208-1983 JIS_X0208-1990 X0208 CSISO87JISX0208"},         // 73
    {TMimeChar::JIS_X0212, "ISO-IR-159 JIS_X0212 JIS_X0212-1990 JIS_X0212.1990-0 X0212 CSISO159JISX02121990"},  // 74
    {TMimeChar::GB1988_80, "CN GB_1988-80 ISO-IR-57 ISO646-CN CSISO57GB1988"},                                  // 75
    {TMimeChar::GB2312_80, "CHINESE GB_2312-80 ISO-IR-58 CSISO58GB231280"},                                     // 76
    {TMimeChar::ISO_IR_165, "CN-GB-ISOIR165 ISO-IR-165"},                                                       // 77
    {TMimeChar::ISO_IR_149, "ISO-IR-149 KOREAN KSC_5601 KS_C_5601-1987 KS_C_5601-1989 CSKSC56011987"},          // 78
    {TMimeChar::EUC_JP, "EUC-JP EUCJP EXTENDED_UNIX_CODE_PACKED_FORMAT_FOR_JAPANESE CSEUCPKDFMTJAPANESE"},      // 79
    {TMimeChar::SHIFT_JIS, "SHIFT-JIS MS_KANJI SHIFT_JIS SJIS CSSHIFTJIS"},                                     // 80
    {TMimeChar::CP932, "CP932"},                                                                                // 81
    {TMimeChar::ISO_2022_JP, "ISO-2022-JP CSISO2022JP"},                                                        // 82
    {TMimeChar::ISO_2022_JP1, "ISO-2022-JP-1"},                                                                 // 83
    {TMimeChar::ISO_2022_JP2, "ISO-2022-JP-2 CSISO2022JP2"},                                                    // 84
    {TMimeChar::GB2312, "CN-GB EUC-CN EUCCN GB2312 CSGB2312"},                                                  // 85
    {TMimeChar::CP936, "CP936 GBK"},                                                                            // 86
    {TMimeChar::GB18030, "GB18030"},                                                                            // 87
    {TMimeChar::ISO_2022_CN, "ISO-2022-CN CSISO2022CN"},                                                        // 88
    {TMimeChar::ISO_2022_CNE, "ISO-2022-CN-EXT"},                                                               // 89
    {TMimeChar::HZ, "HZ HZ-GB-2312"},                                                                           // 90
    {TMimeChar::EUC_TW, "EUC-TW EUCTW CSEUCTW"},                                                                // 91
    {TMimeChar::BIG5, "BIG5 BIG-5 BIG-FIVE BIGFIVE CN-BIG5 CSBIG5"},                                            // 92
    {TMimeChar::CP950, "CP950"},                                                                                // 93
    {TMimeChar::BIG5_HKSCS, "BIG5-HKSCS BIG5HKSCS"},                                                            // 94
    {TMimeChar::EUC_KR, "EUC-KR EUCKR CSEUCKR"},                                                                // 95
    {TMimeChar::CP949, "CP949 UHC"},                                                                            // 96
    {TMimeChar::CP1361, "CP1361 JOHAB"},                                                                        // 97
    {TMimeChar::ISO_2022_KR, "ISO-2022-KR CSISO2022KR"},                                                        // 98
    {TMimeChar::ISO_8859_1, "437 CP437 IBM437 CSPC8CODEPAGE437"},                                               // 99
    {TMimeChar::CP737, "CP737"},                                                                                // 100
    {TMimeChar::CP775, "CP775 IBM775 CSPC775BALTIC"},                                                           // 101
    {TMimeChar::CP852, "852 CP852 IBM852 CSPCP852"},                                                            // 102
    {TMimeChar::CP853, "CP853"},                                                                                // 103
    {TMimeChar::CP855, "855 CP855 IBM855 CSIBM855"},                                                            // 104
    {TMimeChar::CP857, "857 CP857 IBM857 CSIBM857"},                                                            // 105
    {TMimeChar::CP858, "CP858"},                                                                                // 106
    {TMimeChar::CP860, "860 CP860 IBM860 CSIBM860"},                                                            // 107
    {TMimeChar::CP861, "861 CP-IS CP861 IBM861 CSIBM861"},                                                      // 108
    {TMimeChar::CP863, "863 CP863 IBM863 CSIBM863"},                                                            // 109
    {TMimeChar::CP864, "CP864 IBM864 CSIBM864"},                                                                // 110
    {TMimeChar::CP865, "865 CP865 IBM865 CSIBM865"},                                                            // 111
    {TMimeChar::CP869, "869 CP-GR CP869 IBM869 CSIBM869"},                                                      // 112
    {TMimeChar::CP1125, "CP1125"},                                                                              // 113
}};

// True when `list` holds `word` as one of its space-separated words.
bool HoldsWord(std::string_view list, std::string_view word) {
  // find() reports an empty word at every position, so the case is settled before the search. An
  // empty label is thus in no row, which sends CharsetFromName to its fallback and makes
  // IsKnownCharsetLabel answer false.
  if (word.empty()) return false;
  std::size_t pos = 0;
  // A hit may lie inside a longer label, so the search goes on until a hit is a whole word.
  // Looking for "ASCII" in row 18 first hits offset 3, inside "US-ASCII", where the byte before is
  // "-". The next hit, at offset 39, has a space on both sides and counts.
  while ((pos = list.find(word, pos)) != std::string_view::npos) {
    // The test for position 0 must come first: it keeps list[pos - 1] from being read before the
    // start of the list.
    const bool startOk = pos == 0 || list[pos - 1] == ' ';
    const std::size_t end = pos + word.size();
    // A hit that ends with the list is the last label and has no space after it. Testing for that
    // first also keeps list[end] within bounds. This check is what stops "UTF-16" from matching
    // the row that holds only "UTF-16BE".
    const bool endOk = end == list.size() || list[end] == ' ';
    if (startOk && endOk) return true;
    // Steps past the start of the rejected hit; without it find() would return the same position
    // forever. Moving by one byte, not by the word's length, also keeps overlapping hits in reach.
    ++pos;
  }
  return false;
}

}  // namespace

TMimeChar LocalCharset() { return TMimeChar::UTF_8; }

// Tries the two special cases first, then the table from the top, and ends in a fallback, so every
// input gets a value and there is no error result. IsKnownCharsetLabel repeats the same tests, so
// a change to what is recognised here has to be made there too.
TMimeChar CharsetFromName(std::string_view label) {
  const std::string name = AsciiUpper(label);
  // These are substring tests, not whole-word ones, so "CP895", "cp-895" and "x-895-b" all give
  // CP895. They run before the table, so a new table label containing "895" would never be
  // reached. A label that holds both "895" and "MUTF-7" gives CP895, as this test comes first.
  if (name.find("KAMENICKY") != std::string::npos || name.find("895") != std::string::npos) {
    return TMimeChar::CP895;
  }
  // The pattern is in upper case because the name has been folded. The "mUTF-7" that CharsetName
  // returns therefore comes back to the same value here, while a plain "UTF-7" lacks the M and is
  // found in row 15.
  if (name.find("MUTF-7") != std::string::npos) return TMimeChar::UTF_7mod;
  // The first row that holds the label ends the search, so if a label were entered in two rows,
  // the later one would have no effect here.
  for (const TLabelRow& row : kLabelTable) {
    if (HoldsWord(row.labels, name)) return row.value;
  }
  // An unknown label and a real Latin-1 label give the same value, so a caller that must tell them
  // apart needs IsKnownCharsetLabel. Since nothing is trimmed, " utf-8" with a leading space
  // matches no row and ends here as well.
  return TMimeChar::ISO_8859_1;
}

// Looks at a single row instead of calling CharsetFromName, because ISO_8859_1 is also the value
// of three other rows and of the fallback, so the value alone cannot show that the label was a
// US-ASCII one.
bool IsUsAsciiLabel(std::string_view label) {
  // The index counts from 0 while the numbers beside the rows count from 1, hence 17 for row 18.
  // Adding or removing a row above it shifts the row and means changing this constant.
  constexpr std::size_t kUsAsciiRow = 17;  // row 18 of the table
  // Stops the build if the index no longer points at the US-ASCII row. The space inside the
  // literal makes the first label match as a whole word, so a row starting with a longer name such
  // as "US-ASCII-X" would not pass. The row's other labels are not checked.
  static_assert(kLabelTable[kUsAsciiRow].labels.starts_with("US-ASCII "));
  const std::string name = AsciiUpper(label);
  // No label of an earlier row is one of this row's, and none holds "895"
  // or "MUTF-7": a label of the row is what CharsetFromName finds it by.
  return HoldsWord(kLabelTable[kUsAsciiRow].labels, name);
}

// Walks the same special cases and rows as CharsetFromName but reports whether something matched.
// "ISO-8859-1" gives true, while a made-up label gives false, although CharsetFromName returns
// ISO_8859_1 for both.
bool IsKnownCharsetLabel(std::string_view label) {
  const std::string name = AsciiUpper(label);
  // One condition is enough for both special values, as which of them matched makes no difference
  // to the answer. The patterns must stay equal to those in CharsetFromName.
  if (name.find("KAMENICKY") != std::string::npos || name.find("895") != std::string::npos ||
      name.find("MUTF-7") != std::string::npos) {
    return true;
  }
  for (const TLabelRow& row : kLabelTable) {
    if (HoldsWord(row.labels, name)) return true;
  }
  // An empty label also ends here, since HoldsWord rejects an empty word for every row.
  return false;
}

// Goes from value to label by taking the first word of the first row with that value. Row order
// therefore picks the name: ISO_8859_1 gives "ISO-8859-1" from row 1, not "US-ASCII" from row 18,
// and UTF_16 gives "UTF-16", not "UTF-16BE".
std::string CharsetName(TMimeChar value) {
  // No row carries this value or the next one, so without these two lines both would fall through
  // to "ISO-8859-1". CharsetFromName maps both returned names back to the same values.
  if (value == TMimeChar::CP895) return "CP-895";
  if (value == TMimeChar::UTF_7mod) return "mUTF-7";
  for (const TLabelRow& row : kLabelTable) {
    // A row with a single label has no space, so find() gives npos and substr() takes the whole
    // text, as with "UTF-8".
    if (row.value == value) return std::string(row.labels.substr(0, row.labels.find(' ')));
  }
  // Each of the other 106 enumerators has a row, so this is reached only by a number cast to
  // TMimeChar that is no enumerator, or by a new enumerator added without a row.
  return "ISO-8859-1";
}

// The views point into string literals, not into copies, so they stay valid after the vector is
// gone.
std::vector<std::string_view> CharsetLabels(TMimeChar value) {
  if (value == TMimeChar::CP895) return {"CP-895"};
  if (value == TMimeChar::UTF_7mod) return {"mUTF-7"};
  std::vector<std::string_view> labels;
  for (const TLabelRow& row : kLabelTable) {
    // The walk goes on after a match because a value's labels may be spread over several rows. For
    // UTF_16 it collects "UTF-16" from row 9 and then "UTF-16BE" from row 10.
    if (row.value != value) continue;
    std::string_view rest = row.labels;
    // Cuts one label off the front per pass: "EUC-KR EUCKR CSEUCKR" gives "EUC-KR" and leaves
    // "EUCKR CSEUCKR", and so on until nothing is left. It relies on single spaces between labels,
    // as a double space would add an empty label to the result.
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      labels.push_back(rest.substr(0, space));
      // The last label has no space after it and needs its own case: npos + 1 wraps to 0, so
      // substr(space + 1) would return the same text again and the loop would not end.
      rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
  }
  // Empty only for a value that no row and neither special case covers; unlike CharsetName, there
  // is no fallback label.
  return labels;
}

}  // namespace trawlbox
