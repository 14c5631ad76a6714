// The table of character encodings, lookups by name and by value, and start-up.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "codeset.h"
#include "hashTable.h"
#include "log.h"
#include "unicodeInt.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {
// Marks a table column for which the encoding has no number. The code-page search compares that
// column with plain equality, so this value must be one that no "windows-N" name can spell, that
// is, outside 0 to 999999999. Otherwise such a name would land on the first row without a code
// page.
const int kNone = kUnicodeNoNumber;
}

// One row per encoding (a few encodings have two); the first name is the preferred one.
// Lookups take the first row that matches, so the order matters.
// clang-format off
const UnicodeEncodingRow unicodeEncodingTable[] = {
    /* 0 */ {3, 20127, STRING_ENCODING_US_ASCII, TRUE, 0,
        {"ASCII", "ANSI_X3.4-1968", "iso-ir-6", "ANSI_X3.4-1986", "ISO_646.irv:1991", "ISO646-US",
         "US-ASCII", "us", "IBM367", "cp367", "csASCII", "646", "ascii7"}},
    /* 1 */ {4, 28591, STRING_ENCODING_ISO_8859_1, TRUE, 0,
        {"ISO-8859-1", "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "latin1", "l1", "IBM819",
         "CP819", "csISOLatin1", "8859_1", "819"}},
    /* 2 */ {5, 28592, STRING_ENCODING_ISO_8859_2, TRUE, 0,
        {"ISO-8859-2", "ISO_8859-2:1987", "iso-ir-101", "ISO_8859-2", "latin2", "l2", "csISOLatin2",
         "ibm-912_P100-1995", "ibm-912", "8859_2", "cp912", "912"}},
    /* 3 */ {6, 28593, STRING_ENCODING_ISO_8859_3, TRUE, 0,
        {"ISO-8859-3", "ISO_8859-3:1988", "iso-ir-109", "ISO_8859-3", "latin3", "l3", "csISOLatin3",
         "ibm-913_P100-2000", "ibm-913", "8859_3", "cp913", "913"}},
    /* 4 */ {7, 28594, STRING_ENCODING_ISO_8859_4, TRUE, 0,
        {"ISO-8859-4", "ISO_8859-4:1988", "iso-ir-110", "ISO_8859-4", "latin4", "l4", "csISOLatin4",
         "ibm-914_P100-1995", "ibm-914", "8859_4", "cp914", "914"}},
    /* 5 */ {8, 28595, STRING_ENCODING_ISO_8859_5, TRUE, 0,
        {"ISO-8859-5", "ISO_8859-5:1988", "iso-ir-144", "ISO_8859-5", "cyrillic",
         "csISOLatinCyrillic", "ibm-915_P100-1995", "ibm-915", "8859_5", "cp915", "915"}},
    /* 6 */ {9, 28596, STRING_ENCODING_ISO_8859_6, TRUE, 0,
        {"ISO-8859-6", "ISO_8859-6:1987", "iso-ir-127", "ISO_8859-6", "ECMA-114", "ASMO-708",
         "arabic", "csISOLatinArabic", "ibm-1089_P100-1995", "ibm-1089", "8859_6", "cp1089",
         "1089"}},
    /* 7 */ {9, 708, STRING_ENCODING_ISO_8859_6, TRUE, 0, {"ASMO-708"}},
    /* 8 */ {10, 28597, STRING_ENCODING_ISO_8859_7, TRUE, 0,
        {"ISO-8859-7", "ISO_8859-7:1987", "iso-ir-126", "ISO_8859-7", "ELOT_928", "ECMA-118",
         "greek", "greek8", "csISOLatinGreek", "ibm-9005_X110-2007", "ibm-9005", "sun_eu_greek"}},
    /* 9 */ {11, 28598, STRING_ENCODING_ISO_8859_8, TRUE, 0,
        {"ISO-8859-8", "ISO_8859-8:1988", "iso-ir-138", "ISO_8859-8", "hebrew", "csISOLatinHebrew",
         "ibm-5012_P100-1999", "ibm-5012", "8859_8"}},
    /* 10 */ {12, 28599, STRING_ENCODING_ISO_8859_9, TRUE, 0,
        {"ISO-8859-9", "ISO_8859-9:1989", "iso-ir-148", "ISO_8859-9", "latin5", "l5", "csISOLatin5",
         "ibm-920_P100-1995", "ibm-920", "8859_9", "cp920", "920", "ECMA-128"}},
    /* 11 */ {13, kNone, STRING_ENCODING_ISO_8859_10, TRUE, 0,
        {"ISO-8859-10", "iso-ir-157", "l6", "ISO_8859-10:1992", "csISOLatin6", "latin6"}},
    /* 12 */ {kNone, kNone, STRING_ENCODING_ISO_6937_2_ADD, FALSE, 0, {"ISO_6937-2-add"}},
    /* 13 */ {kNone, kNone, STRING_ENCODING_JIS_X0201, FALSE, 0, {"JIS_X0201"}},
    /* 14 */ {kNone, kNone, STRING_ENCODING_JIS_ENCODING, FALSE, 0, {"JIS_Encoding"}},
    /* 15 */ {17, 932, STRING_ENCODING_SHIFT_JIS, TRUE, 0,
        {"Shift_JIS", "MS_Kanji", "csShiftJIS", "ibm-943_P15A-2003", "ibm-943", "x-sjis",
         "x-ms-cp932", "cp932", "cp943c", "IBM-943C", "ms932", "pck", "sjis", "ibm-943_VSUB_VPUA"}},
    /* 16 */ {kNone, kNone, STRING_ENCODING_EUC_JP, FALSE, 0, {"EUC-JP"}},
    /* 17 */ {kNone, kNone, STRING_ENCODING_EUC_JP, FALSE, 0, {"EUC-JP"}},
    /* 18 */ {kNone, kNone, STRING_ENCODING_EXTENDED_UNIX_CODE_FIXED_WIDTH_FOR_JAPANESE, FALSE, 0,
        {"Extended_UNIX_Code_Fixed_Width_for_Japanese"}},
    /* 19 */ {kNone, kNone, STRING_ENCODING_BS_4730, FALSE, 0, {"BS_4730"}},
    /* 20 */ {kNone, kNone, STRING_ENCODING_SEN_850200_C, FALSE, 0, {"SEN_850200_C"}},
    /* 21 */ {kNone, kNone, STRING_ENCODING_IT, FALSE, 0, {"IT"}},
    /* 22 */ {kNone, kNone, STRING_ENCODING_ES, FALSE, 0, {"ES"}},
    /* 23 */ {kNone, kNone, STRING_ENCODING_DIN_66003, FALSE, 0, {"DIN_66003"}},
    /* 24 */ {kNone, kNone, STRING_ENCODING_NS_4551_1, FALSE, 0, {"NS_4551-1"}},
    /* 25 */ {kNone, kNone, STRING_ENCODING_NF_Z_62_010, FALSE, 0, {"NF_Z_62-010"}},
    /* 26 */ {kNone, kNone, STRING_ENCODING_ISO_10646_UTF_1, FALSE, 0, {"ISO-10646-UTF-1"}},
    /* 27 */ {kNone, kNone, STRING_ENCODING_ISO_646_BASIC_1983, FALSE, 0, {"ISO_646.basic:1983"}},
    /* 28 */ {kNone, kNone, STRING_ENCODING_INVARIANT, FALSE, 0, {"INVARIANT"}},
    /* 29 */ {30, kNone, STRING_ENCODING_ISO_646_IRV_1983, TRUE, 0,
        {"ISO_646.irv:1983", "iso-ir-2", "irv", "csISO2IntlRefVersion"}},
    /* 30 */ {kNone, kNone, STRING_ENCODING_NATS_SEFI, FALSE, 0, {"NATS-SEFI"}},
    /* 31 */ {kNone, kNone, STRING_ENCODING_NATS_SEFI_ADD, FALSE, 0, {"NATS-SEFI-ADD"}},
    /* 32 */ {kNone, kNone, STRING_ENCODING_NATS_DANO, FALSE, 0, {"NATS-DANO"}},
    /* 33 */ {kNone, kNone, STRING_ENCODING_NATS_DANO_ADD, FALSE, 0, {"NATS-DANO-ADD"}},
    /* 34 */ {kNone, kNone, STRING_ENCODING_SEN_850200_B, FALSE, 0, {"SEN_850200_B"}},
    /* 35 */ {36, 949, STRING_ENCODING_KS_C_5601_1987, TRUE, 0,
        {"KS_C_5601-1987", "iso-ir-149", "KS_C_5601-1989", "KSC_5601", "korean", "csKSC56011987",
         "ibm-1363_P11B-1998", "ibm-1363", "cp1363", "5601", "ksc", "ibm-1363_VSUB_VPUA"}},
    /* 36 */ {kNone, kNone, STRING_ENCODING_ISO_2022_KR, FALSE, 0, {"ISO-2022-KR"}},
    /* 37 */ {kNone, kNone, STRING_ENCODING_EUC_KR, FALSE, 0, {"EUC-KR"}},
    /* 38 */ {kNone, kNone, STRING_ENCODING_ISO_2022_JP, FALSE, 0, {"ISO-2022-JP"}},
    /* 39 */ {kNone, kNone, STRING_ENCODING_ISO_2022_JP_1, FALSE, 0, {"ISO-2022-JP-1"}},
    /* 40 */ {kNone, kNone, STRING_ENCODING_ISO_2022_JP_2, FALSE, 0, {"ISO-2022-JP-2"}},
    /* 41 */ {kNone, kNone, STRING_ENCODING_JIS_C6220_1969_JP, FALSE, 0, {"JIS_C6220-1969-jp"}},
    /* 42 */ {kNone, kNone, STRING_ENCODING_JIS_C6220_1969_RO, FALSE, 0, {"JIS_C6220-1969-ro"}},
    /* 43 */ {kNone, kNone, STRING_ENCODING_PT, FALSE, 0, {"PT"}},
    /* 44 */ {kNone, kNone, STRING_ENCODING_GREEK7_OLD, FALSE, 0, {"greek7-old"}},
    /* 45 */ {kNone, kNone, STRING_ENCODING_LATIN_GREEK, FALSE, 0, {"latin-greek"}},
    /* 46 */ {kNone, kNone, STRING_ENCODING_NF_Z_62_010_1973, FALSE, 0, {"NF_Z_62-010_(1973)"}},
    /* 47 */ {kNone, kNone, STRING_ENCODING_LATIN_GREEK_1, FALSE, 0, {"Latin-greek-1"}},
    /* 48 */ {kNone, kNone, STRING_ENCODING_ISO_5427, FALSE, 0, {"ISO_5427"}},
    /* 49 */ {kNone, kNone, STRING_ENCODING_JIS_C6226_1978, FALSE, 0, {"JIS_C6226-1978"}},
    /* 50 */ {kNone, kNone, STRING_ENCODING_BS_VIEWDATA, FALSE, 0, {"BS_viewdata"}},
    /* 51 */ {kNone, kNone, STRING_ENCODING_INIS, FALSE, 0, {"INIS"}},
    /* 52 */ {kNone, kNone, STRING_ENCODING_INIS_8, FALSE, 0, {"INIS-8"}},
    /* 53 */ {kNone, kNone, STRING_ENCODING_INIS_CYRILLIC, FALSE, 0, {"INIS-cyrillic"}},
    /* 54 */ {kNone, kNone, STRING_ENCODING_ISO_5427_1981, FALSE, 0, {"ISO_5427:1981"}},
    /* 55 */ {kNone, kNone, STRING_ENCODING_ISO_5428_1980, FALSE, 0, {"ISO_5428:1980"}},
    /* 56 */ {kNone, kNone, STRING_ENCODING_GB_1988_80, FALSE, 0, {"GB_1988-80"}},
    /* 57 */ {kNone, kNone, STRING_ENCODING_GB_2312_80, FALSE, 0, {"GB_2312-80"}},
    /* 58 */ {kNone, kNone, STRING_ENCODING_NS_4551_2, FALSE, 0, {"NS_4551-2"}},
    /* 59 */ {kNone, kNone, STRING_ENCODING_VIDEOTEX_SUPPL, FALSE, 0, {"videotex-suppl"}},
    /* 60 */ {kNone, kNone, STRING_ENCODING_PT2, FALSE, 0, {"PT2"}},
    /* 61 */ {kNone, kNone, STRING_ENCODING_ES2, FALSE, 0, {"ES2"}},
    /* 62 */ {kNone, kNone, STRING_ENCODING_MSZ_7795_3, FALSE, 0, {"MSZ_7795.3"}},
    /* 63 */ {kNone, kNone, STRING_ENCODING_JIS_C6226_1983, FALSE, 0, {"JIS_C6226-1983"}},
    /* 64 */ {kNone, kNone, STRING_ENCODING_GREEK7, FALSE, 0, {"greek7"}},
    /* 65 */ {kNone, kNone, STRING_ENCODING_ASMO_449, FALSE, 0, {"ASMO_449"}},
    /* 66 */ {kNone, kNone, STRING_ENCODING_ISO_IR_90, FALSE, 0, {"iso-ir-90"}},
    /* 67 */ {kNone, kNone, STRING_ENCODING_JIS_C6229_1984_A, FALSE, 0, {"JIS_C6229-1984-a"}},
    /* 68 */ {kNone, kNone, STRING_ENCODING_JIS_C6229_1984_B, FALSE, 0, {"JIS_C6229-1984-b"}},
    /* 69 */ {kNone, kNone, STRING_ENCODING_JIS_C6229_1984_B_ADD, FALSE, 0,
        {"JIS_C6229-1984-b-add"}},
    /* 70 */ {kNone, kNone, STRING_ENCODING_JIS_C6229_1984_HAND, FALSE, 0, {"JIS_C6229-1984-hand"}},
    /* 71 */ {kNone, kNone, STRING_ENCODING_JIS_C6229_1984_HAND_ADD, FALSE, 0,
        {"JIS_C6229-1984-hand-add"}},
    /* 72 */ {kNone, kNone, STRING_ENCODING_JIS_C6229_1984_KANA, FALSE, 0, {"JIS_C6229-1984-kana"}},
    /* 73 */ {kNone, kNone, STRING_ENCODING_ISO_2033_1983, FALSE, 0, {"ISO_2033-1983"}},
    /* 74 */ {kNone, kNone, STRING_ENCODING_ANSI_X3_110_1983, FALSE, 0, {"ANSI_X3.110-1983"}},
    /* 75 */ {kNone, kNone, STRING_ENCODING_T_61_7BIT, FALSE, 0, {"T.61-7bit"}},
    /* 76 */ {kNone, kNone, STRING_ENCODING_T_61_8BIT, FALSE, 0, {"T.61-8bit"}},
    /* 77 */ {kNone, kNone, STRING_ENCODING_ECMA_CYRILLIC, FALSE, 0, {"ECMA-cyrillic"}},
    /* 78 */ {kNone, kNone, STRING_ENCODING_CSA_Z243_4_1985_1, FALSE, 0, {"CSA_Z243.4-1985-1"}},
    /* 79 */ {kNone, kNone, STRING_ENCODING_CSA_Z243_4_1985_2, FALSE, 0, {"CSA_Z243.4-1985-2"}},
    /* 80 */ {kNone, kNone, STRING_ENCODING_CSA_Z243_4_1985_GR, FALSE, 0, {"CSA_Z243.4-1985-gr"}},
    /* 81 */ {81, kNone, STRING_ENCODING_ISO_8859_6_E, TRUE, 0,
        {"ISO-8859-6-E", "ISO_8859-6-E", "csISO88596E"}},
    /* 82 */ {82, kNone, STRING_ENCODING_ISO_8859_6_I, TRUE, 0,
        {"ISO-8859-6-I", "ISO_8859-6-I", "csISO88596I"}},
    /* 83 */ {kNone, kNone, STRING_ENCODING_T_101_G2, FALSE, 0, {"T.101-G2"}},
    /* 84 */ {84, kNone, STRING_ENCODING_ISO_8859_8_E, TRUE, 0,
        {"ISO-8859-8-E", "ISO_8859-8-E", "csISO88598E"}},
    /* 85 */ {85, kNone, STRING_ENCODING_ISO_8859_8_I, TRUE, 0,
        {"ISO-8859-8-I", "ISO_8859-8-I", "csISO88598I"}},
    /* 86 */ {kNone, kNone, STRING_ENCODING_CSN_369103, FALSE, 0, {"CSN_369103"}},
    /* 87 */ {kNone, kNone, STRING_ENCODING_JUS_I_B1_002, FALSE, 0, {"JUS_I.B1.002"}},
    /* 88 */ {kNone, kNone, STRING_ENCODING_IEC_P27_1, FALSE, 0, {"IEC_P27-1"}},
    /* 89 */ {kNone, kNone, STRING_ENCODING_JUS_I_B1_003_SERB, FALSE, 0, {"JUS_I.B1.003-serb"}},
    /* 90 */ {kNone, kNone, STRING_ENCODING_JUS_I_B1_003_MAC, FALSE, 0, {"JUS_I.B1.003-mac"}},
    /* 91 */ {kNone, kNone, STRING_ENCODING_GREEK_CCITT, FALSE, 0, {"greek-ccitt"}},
    /* 92 */ {kNone, kNone, STRING_ENCODING_NC_NC00_10_81, FALSE, 0, {"NC_NC00-10:81"}},
    /* 93 */ {kNone, kNone, STRING_ENCODING_ISO_6937_2_25, FALSE, 0, {"ISO_6937-2-25"}},
    /* 94 */ {kNone, kNone, STRING_ENCODING_GOST_19768_74, FALSE, 0, {"GOST_19768-74"}},
    /* 95 */ {kNone, kNone, STRING_ENCODING_ISO_8859_SUPP, FALSE, 0, {"ISO_8859-supp"}},
    /* 96 */ {kNone, kNone, STRING_ENCODING_ISO_10367_BOX, FALSE, 0, {"ISO_10367-box"}},
    /* 97 */ {kNone, kNone, STRING_ENCODING_LATIN_LAP, FALSE, 0, {"latin-lap"}},
    /* 98 */ {kNone, kNone, STRING_ENCODING_JIS_X0212_1990, FALSE, 0, {"JIS_X0212-1990"}},
    /* 99 */ {kNone, kNone, STRING_ENCODING_DS_2089, FALSE, 0, {"DS_2089"}},
    /* 100 */ {kNone, kNone, STRING_ENCODING_US_DK, FALSE, 0, {"us-dk"}},
    /* 101 */ {kNone, kNone, STRING_ENCODING_DK_US, FALSE, 0, {"dk-us"}},
    /* 102 */ {kNone, kNone, STRING_ENCODING_KSC5636, FALSE, 0, {"KSC5636"}},
    /* 103 */ {kNone, kNone, STRING_ENCODING_UNICODE_1_1_UTF_7, FALSE, 0, {"UNICODE-1-1-UTF-7"}},
    /* 104 */ {kNone, kNone, STRING_ENCODING_ISO_2022_CN, FALSE, 0, {"ISO-2022-CN"}},
    /* 105 */ {kNone, kNone, STRING_ENCODING_ISO_2022_CN_EXT, FALSE, 0, {"ISO-2022-CN-EXT"}},
    /* 106 */ {106, 65001, STRING_ENCODING_FIRST, TRUE, 0,
        {"UTF-8", "ibm-1208", "ibm-1209", "ibm-5304", "ibm-5305", "ibm-13496", "ibm-13497",
         "ibm-17592", "ibm-17593", "cp1208"}},
    /* 107 */ {109, 28603, STRING_ENCODING_ISO_8859_13, TRUE, 0,
        {"ISO-8859-13", "ibm-921_P100-1995", "ibm-921", "8859_13", "cp921", "921"}},
    /* 108 */ {110, kNone, STRING_ENCODING_ISO_8859_14, TRUE, 0,
        {"ISO-8859-14", "iso-ir-199", "ISO_8859-14:1998", "ISO_8859-14", "latin8", "iso-celtic",
         "l8"}},
    /* 109 */ {111, 28605, STRING_ENCODING_ISO_8859_15, TRUE, 0,
        {"ISO-8859-15", "ISO_8859-15", "Latin-9", "ibm-923_P100-1998", "ibm-923", "l9", "8859_15",
         "latin0", "csisolatin0", "csisolatin9", "cp923", "923", "iso8859_15_fdis"}},
    /* 110 */ {111, kNone, STRING_ENCODING_ISO_8859_15, TRUE, 0,
        {"ISO-8859-15", "ISO_8859-15", "Latin-9"}},
    /* 111 */ {kNone, kNone, STRING_ENCODING_ISO_8859_16, FALSE, 0, {"ISO-8859-16"}},
    /* 112 */ {113, 936, STRING_ENCODING_GBK, TRUE, 0,
        {"GBK", "CP936", "MS936", "windows-936", "windows-936-2000"}},
    /* 113 */ {kNone, kNone, STRING_ENCODING_GB18030, FALSE, 0, {"GB18030"}},
    /* 114 */ {kNone, kNone, STRING_ENCODING_OSD_EBCDIC_DF04_15, FALSE, 0, {"OSD_EBCDIC_DF04_15"}},
    /* 115 */ {kNone, kNone, STRING_ENCODING_OSD_EBCDIC_DF03_IRV, FALSE, 0,
        {"OSD_EBCDIC_DF03_IRV"}},
    /* 116 */ {kNone, kNone, STRING_ENCODING_OSD_EBCDIC_DF04_1, FALSE, 0, {"OSD_EBCDIC_DF04_1"}},
    /* 117 */ {kNone, kNone, STRING_ENCODING_ISO_11548_1, FALSE, 0, {"ISO-11548-1"}},
    /* 118 */ {kNone, kNone, STRING_ENCODING_KZ_1048, FALSE, 0, {"KZ-1048"}},
    /* 119 */ {1000, kNone, STRING_ENCODING_ISO_10646_UCS_2, TRUE, 0,
        {"ISO-10646-UCS-2", "csUnicode", "ibm-1204", "ibm-1205", "unicode", "ucs-2"}},
    /* 120 */ {1001, kNone, STRING_ENCODING_ISO_10646_UCS_4, TRUE, 0,
        {"ISO-10646-UCS-4", "csUCS4", "ibm-1236", "ibm-1237", "ucs-4"}},
    /* 121 */ {kNone, kNone, STRING_ENCODING_ISO_10646_UCS_BASIC, FALSE, 0,
        {"ISO-10646-UCS-Basic"}},
    /* 122 */ {kNone, kNone, STRING_ENCODING_ISO_10646_UNICODE_LATIN1, FALSE, 0,
        {"ISO-10646-Unicode-Latin1"}},
    /* 123 */ {kNone, kNone, STRING_ENCODING_ISO_10646_J_1, FALSE, 0, {"ISO-10646-J-1"}},
    /* 124 */ {kNone, kNone, STRING_ENCODING_ISO_UNICODE_IBM_1261, FALSE, 0,
        {"ISO-Unicode-IBM-1261"}},
    /* 125 */ {kNone, kNone, STRING_ENCODING_ISO_UNICODE_IBM_1268, FALSE, 0,
        {"ISO-Unicode-IBM-1268"}},
    /* 126 */ {kNone, kNone, STRING_ENCODING_ISO_UNICODE_IBM_1276, FALSE, 0,
        {"ISO-Unicode-IBM-1276"}},
    /* 127 */ {kNone, kNone, STRING_ENCODING_ISO_UNICODE_IBM_1264, FALSE, 0,
        {"ISO-Unicode-IBM-1264"}},
    /* 128 */ {kNone, kNone, STRING_ENCODING_ISO_UNICODE_IBM_1265, FALSE, 0,
        {"ISO-Unicode-IBM-1265"}},
    /* 129 */ {kNone, kNone, STRING_ENCODING_UNICODE_1_1, FALSE, 0, {"UNICODE-1-1"}},
    /* 130 */ {1011, kNone, STRING_ENCODING_SCSU, TRUE, 0, {"SCSU"}},
    /* 131 */ {1012, 65000, STRING_ENCODING_UTF_7, TRUE, 0, {"UTF-7"}},
    /* 132 */ {1013, 1201, STRING_ENCODING_UTF16_BE, TRUE, 0,
        {"UTF-16BE", "x-utf-16be", "ibm-1200", "ibm-1201", "ibm-13488", "ibm-13489", "ibm-17584",
         "ibm-17585", "ibm-21680", "ibm-21681", "ibm-25776", "ibm-25777", "ibm-29872", "ibm-29873",
         "ibm-61955", "ibm-61956", "cp1200", "cp1201", "UTF16_BigEndian"}},
    /* 133 */ {1014, 1200, STRING_ENCODING_UTF16_LE, TRUE, 0,
        {"UTF-16LE", "x-utf-16le", "ibm-1202", "ibm-1203", "ibm-13490", "ibm-13491", "ibm-17586",
         "ibm-17587", "ibm-21682", "ibm-21683", "ibm-25778", "ibm-25779", "ibm-29874", "ibm-29875",
         "UTF16_LittleEndian"}},
    /* 134 */ {1015, kNone, STRING_ENCODING_UTF16_XE, TRUE, 0, {"UTF-16"}},
    /* 135 */ {1016, kNone, STRING_ENCODING_CESU_8, TRUE, 0, {"CESU-8", "csCESU-8", "ibm-9400"}},
    /* 136 */ {1017, kNone, STRING_ENCODING_UTF32_XE, TRUE, 0, {"UTF-32"}},
    /* 137 */ {1018, 12001, STRING_ENCODING_UTF32_BE, TRUE, 0,
        {"UTF-32BE", "UTF32_BigEndian", "ibm-1232", "ibm-1233", "ibm-9424"}},
    /* 138 */ {1019, 12000, STRING_ENCODING_UTF32_LE, TRUE, 0,
        {"UTF-32LE", "UTF32_LittleEndian", "ibm-1234", "ibm-1235"}},
    /* 139 */ {1020, kNone, STRING_ENCODING_BOCU_1, TRUE, 0,
        {"BOCU-1", "csBOCU-1", "ibm-1214", "ibm-1215"}},
    /* 140 */ {kNone, kNone, STRING_ENCODING_ISO_8859_1_WINDOWS_3_0_LATIN_1, FALSE, 0,
        {"ISO-8859-1-Windows-3.0-Latin-1"}},
    /* 141 */ {kNone, kNone, STRING_ENCODING_ISO_8859_1_WINDOWS_3_1_LATIN_1, FALSE, 0,
        {"ISO-8859-1-Windows-3.1-Latin-1"}},
    /* 142 */ {kNone, kNone, STRING_ENCODING_ISO_8859_2_WINDOWS_LATIN_2, FALSE, 0,
        {"ISO-8859-2-Windows-Latin-2"}},
    /* 143 */ {kNone, kNone, STRING_ENCODING_ISO_8859_9_WINDOWS_LATIN_5, FALSE, 0,
        {"ISO-8859-9-Windows-Latin-5"}},
    /* 144 */ {kNone, kNone, STRING_ENCODING_HP_ROMAN8, FALSE, 0, {"hp-roman8"}},
    /* 145 */ {kNone, kNone, STRING_ENCODING_ADOBE_STANDARD_ENCODING, FALSE, 0,
        {"Adobe-Standard-Encoding"}},
    /* 146 */ {kNone, kNone, STRING_ENCODING_VENTURA_US, FALSE, 0, {"Ventura-US"}},
    /* 147 */ {kNone, kNone, STRING_ENCODING_VENTURA_INTERNATIONAL, FALSE, 0,
        {"Ventura-International"}},
    /* 148 */ {kNone, kNone, STRING_ENCODING_DEC_MCS, FALSE, 0, {"DEC-MCS"}},
    /* 149 */ {kNone, kNone, STRING_ENCODING_IBM850, FALSE, 0, {"IBM850"}},
    /* 150 */ {kNone, kNone, STRING_ENCODING_PC8_DANISH_NORWEGIAN, FALSE, 0,
        {"PC8-Danish-Norwegian"}},
    /* 151 */ {kNone, kNone, STRING_ENCODING_IBM862, FALSE, 0, {"IBM862"}},
    /* 152 */ {kNone, kNone, STRING_ENCODING_PC8_TURKISH, FALSE, 0, {"PC8-Turkish"}},
    /* 153 */ {kNone, kNone, STRING_ENCODING_IBM_SYMBOLS, FALSE, 0, {"IBM-Symbols"}},
    /* 154 */ {kNone, kNone, STRING_ENCODING_IBM_THAI, FALSE, 0, {"IBM-Thai"}},
    /* 155 */ {kNone, kNone, STRING_ENCODING_HP_LEGAL, FALSE, 0, {"HP-Legal"}},
    /* 156 */ {kNone, kNone, STRING_ENCODING_HP_PI_FONT, FALSE, 0, {"HP-Pi-font"}},
    /* 157 */ {kNone, kNone, STRING_ENCODING_HP_MATH8, FALSE, 0, {"HP-Math8"}},
    /* 158 */ {kNone, kNone, STRING_ENCODING_ADOBE_SYMBOL_ENCODING, FALSE, 0,
        {"Adobe-Symbol-Encoding"}},
    /* 159 */ {kNone, kNone, STRING_ENCODING_HP_DESKTOP, FALSE, 0, {"HP-DeskTop"}},
    /* 160 */ {kNone, kNone, STRING_ENCODING_VENTURA_MATH, FALSE, 0, {"Ventura-Math"}},
    /* 161 */ {kNone, kNone, STRING_ENCODING_MICROSOFT_PUBLISHING, FALSE, 0,
        {"Microsoft-Publishing"}},
    /* 162 */ {2024, kNone, STRING_ENCODING_WINDOWS_31J, TRUE, 0, {"Windows-31J", "csWindows31J"}},
    /* 163 */ {kNone, kNone, STRING_ENCODING_GB2312, FALSE, 0, {"GB2312"}},
    /* 164 */ {2026, 950, STRING_ENCODING_BIG_5, TRUE, 0,
        {"Big5", "csBig5", "windows-950", "x-big5"}},
    /* 165 */ {kNone, kNone, STRING_ENCODING_MACINTOSH, FALSE, 0, {"macintosh"}},
    /* 166 */ {kNone, kNone, STRING_ENCODING_IBM037, FALSE, 0, {"IBM037"}},
    /* 167 */ {kNone, kNone, STRING_ENCODING_IBM038, FALSE, 0, {"IBM038"}},
    /* 168 */ {kNone, kNone, STRING_ENCODING_IBM273, FALSE, 0, {"IBM273"}},
    /* 169 */ {kNone, kNone, STRING_ENCODING_IBM274, FALSE, 0, {"IBM274"}},
    /* 170 */ {kNone, kNone, STRING_ENCODING_IBM275, FALSE, 0, {"IBM275"}},
    /* 171 */ {kNone, kNone, STRING_ENCODING_IBM277, FALSE, 0, {"IBM277"}},
    /* 172 */ {kNone, kNone, STRING_ENCODING_IBM278, FALSE, 0, {"IBM278"}},
    /* 173 */ {kNone, kNone, STRING_ENCODING_IBM280, FALSE, 0, {"IBM280"}},
    /* 174 */ {kNone, kNone, STRING_ENCODING_IBM281, FALSE, 0, {"IBM281"}},
    /* 175 */ {kNone, kNone, STRING_ENCODING_IBM284, FALSE, 0, {"IBM284"}},
    /* 176 */ {kNone, kNone, STRING_ENCODING_IBM285, FALSE, 0, {"IBM285"}},
    /* 177 */ {kNone, kNone, STRING_ENCODING_IBM290, FALSE, 0, {"IBM290"}},
    /* 178 */ {kNone, kNone, STRING_ENCODING_IBM297, FALSE, 0, {"IBM297"}},
    /* 179 */ {kNone, kNone, STRING_ENCODING_IBM420, FALSE, 0, {"IBM420"}},
    /* 180 */ {kNone, kNone, STRING_ENCODING_IBM423, FALSE, 0, {"IBM423"}},
    /* 181 */ {kNone, kNone, STRING_ENCODING_IBM424, FALSE, 0, {"IBM424"}},
    /* 182 */ {kNone, kNone, STRING_ENCODING_IBM437, FALSE, 0, {"IBM437"}},
    /* 183 */ {kNone, kNone, STRING_ENCODING_IBM500, FALSE, 0, {"IBM500"}},
    /* 184 */ {kNone, kNone, STRING_ENCODING_IBM851, FALSE, 0, {"IBM851"}},
    /* 185 */ {kNone, kNone, STRING_ENCODING_IBM852, FALSE, 0, {"IBM852"}},
    /* 186 */ {kNone, kNone, STRING_ENCODING_IBM855, FALSE, 0, {"IBM855"}},
    /* 187 */ {kNone, kNone, STRING_ENCODING_IBM857, FALSE, 0, {"IBM857"}},
    /* 188 */ {kNone, kNone, STRING_ENCODING_IBM860, FALSE, 0, {"IBM860"}},
    /* 189 */ {kNone, kNone, STRING_ENCODING_IBM861, FALSE, 0, {"IBM861"}},
    /* 190 */ {kNone, kNone, STRING_ENCODING_IBM863, FALSE, 0, {"IBM863"}},
    /* 191 */ {kNone, kNone, STRING_ENCODING_IBM864, FALSE, 0, {"IBM864"}},
    /* 192 */ {kNone, kNone, STRING_ENCODING_IBM865, FALSE, 0, {"IBM865"}},
    /* 193 */ {kNone, kNone, STRING_ENCODING_IBM868, FALSE, 0, {"IBM868"}},
    /* 194 */ {kNone, kNone, STRING_ENCODING_IBM869, FALSE, 0, {"IBM869"}},
    /* 195 */ {kNone, kNone, STRING_ENCODING_IBM870, FALSE, 0, {"IBM870"}},
    /* 196 */ {kNone, kNone, STRING_ENCODING_IBM871, FALSE, 0, {"IBM871"}},
    /* 197 */ {kNone, kNone, STRING_ENCODING_IBM880, FALSE, 0, {"IBM880"}},
    /* 198 */ {kNone, kNone, STRING_ENCODING_IBM891, FALSE, 0, {"IBM891"}},
    /* 199 */ {kNone, kNone, STRING_ENCODING_IBM903, FALSE, 0, {"IBM903"}},
    /* 200 */ {kNone, kNone, STRING_ENCODING_IBM904, FALSE, 0, {"IBM904"}},
    /* 201 */ {kNone, kNone, STRING_ENCODING_IBM905, FALSE, 0, {"IBM905"}},
    /* 202 */ {kNone, kNone, STRING_ENCODING_IBM918, FALSE, 0, {"IBM918"}},
    /* 203 */ {kNone, kNone, STRING_ENCODING_IBM1026, FALSE, 0, {"IBM1026"}},
    /* 204 */ {kNone, kNone, STRING_ENCODING_EBCDIC_AT_DE, FALSE, 0, {"EBCDIC-AT-DE"}},
    /* 205 */ {kNone, kNone, STRING_ENCODING_EBCDIC_AT_DE_A, FALSE, 0, {"EBCDIC-AT-DE-A"}},
    /* 206 */ {kNone, kNone, STRING_ENCODING_EBCDIC_CA_FR, FALSE, 0, {"EBCDIC-CA-FR"}},
    /* 207 */ {kNone, kNone, STRING_ENCODING_EBCDIC_DK_NO, FALSE, 0, {"EBCDIC-DK-NO"}},
    /* 208 */ {kNone, kNone, STRING_ENCODING_EBCDIC_DK_NO_A, FALSE, 0, {"EBCDIC-DK-NO-A"}},
    /* 209 */ {kNone, kNone, STRING_ENCODING_EBCDIC_FI_SE, FALSE, 0, {"EBCDIC-FI-SE"}},
    /* 210 */ {kNone, kNone, STRING_ENCODING_EBCDIC_FI_SE_A, FALSE, 0, {"EBCDIC-FI-SE-A"}},
    /* 211 */ {kNone, kNone, STRING_ENCODING_EBCDIC_FR, FALSE, 0, {"EBCDIC-FR"}},
    /* 212 */ {kNone, kNone, STRING_ENCODING_EBCDIC_IT, FALSE, 0, {"EBCDIC-IT"}},
    /* 213 */ {kNone, kNone, STRING_ENCODING_EBCDIC_PT, FALSE, 0, {"EBCDIC-PT"}},
    /* 214 */ {kNone, kNone, STRING_ENCODING_EBCDIC_ES, FALSE, 0, {"EBCDIC-ES"}},
    /* 215 */ {kNone, kNone, STRING_ENCODING_EBCDIC_ES_A, FALSE, 0, {"EBCDIC-ES-A"}},
    /* 216 */ {kNone, kNone, STRING_ENCODING_EBCDIC_ES_S, FALSE, 0, {"EBCDIC-ES-S"}},
    /* 217 */ {kNone, kNone, STRING_ENCODING_EBCDIC_UK, FALSE, 0, {"EBCDIC-UK"}},
    /* 218 */ {kNone, kNone, STRING_ENCODING_EBCDIC_US, FALSE, 0, {"EBCDIC-US"}},
    /* 219 */ {kNone, kNone, STRING_ENCODING_UNKNOWN_8BIT, FALSE, 0, {"UNKNOWN-8BIT"}},
    /* 220 */ {kNone, kNone, STRING_ENCODING_MNEMONIC, FALSE, 0, {"MNEMONIC"}},
    /* 221 */ {kNone, kNone, STRING_ENCODING_MNEM, FALSE, 0, {"MNEM"}},
    /* 222 */ {kNone, kNone, STRING_ENCODING_VISCII, FALSE, 0, {"VISCII"}},
    /* 223 */ {kNone, kNone, STRING_ENCODING_VIQR, FALSE, 0, {"VIQR"}},
    /* 224 */ {kNone, kNone, STRING_ENCODING_KOI8_R, FALSE, 0, {"KOI8-R"}},
    /* 225 */ {2085, 52936, STRING_ENCODING_HZ_GB_2312, TRUE, 0, {"HZ-GB-2312", "HZ"}},
    /* 226 */ {kNone, kNone, STRING_ENCODING_IBM866, FALSE, 0, {"IBM866"}},
    /* 227 */ {kNone, kNone, STRING_ENCODING_IBM775, FALSE, 0, {"IBM775"}},
    /* 228 */ {kNone, kNone, STRING_ENCODING_KOI8_U, FALSE, 0, {"KOI8-U"}},
    /* 229 */ {kNone, kNone, STRING_ENCODING_IBM00858, FALSE, 0, {"IBM00858"}},
    /* 230 */ {kNone, kNone, STRING_ENCODING_IBM00924, FALSE, 0, {"IBM00924"}},
    /* 231 */ {kNone, kNone, STRING_ENCODING_IBM01140, FALSE, 0, {"IBM01140"}},
    /* 232 */ {kNone, kNone, STRING_ENCODING_IBM01141, FALSE, 0, {"IBM01141"}},
    /* 233 */ {kNone, kNone, STRING_ENCODING_IBM01142, FALSE, 0, {"IBM01142"}},
    /* 234 */ {kNone, kNone, STRING_ENCODING_IBM01143, FALSE, 0, {"IBM01143"}},
    /* 235 */ {kNone, kNone, STRING_ENCODING_IBM01144, FALSE, 0, {"IBM01144"}},
    /* 236 */ {kNone, kNone, STRING_ENCODING_IBM01145, FALSE, 0, {"IBM01145"}},
    /* 237 */ {kNone, kNone, STRING_ENCODING_IBM01146, FALSE, 0, {"IBM01146"}},
    /* 238 */ {kNone, kNone, STRING_ENCODING_IBM01147, FALSE, 0, {"IBM01147"}},
    /* 239 */ {kNone, kNone, STRING_ENCODING_IBM01148, FALSE, 0, {"IBM01148"}},
    /* 240 */ {kNone, kNone, STRING_ENCODING_IBM01149, FALSE, 0, {"IBM01149"}},
    /* 241 */ {kNone, kNone, STRING_ENCODING_BIG5_HKSCS, FALSE, 0, {"Big5-HKSCS"}},
    /* 242 */ {kNone, kNone, STRING_ENCODING_IBM1047, FALSE, 0, {"IBM1047"}},
    /* 243 */ {kNone, kNone, STRING_ENCODING_PTCP154, FALSE, 0, {"PTCP154"}},
    /* 244 */ {kNone, kNone, STRING_ENCODING_AMIGA_1251, FALSE, 0, {"Amiga-1251"}},
    /* 245 */ {kNone, kNone, STRING_ENCODING_KOI7_SWITCHED, FALSE, 0, {"KOI7-switched"}},
    /* 246 */ {kNone, kNone, STRING_ENCODING_BRF, FALSE, 0, {"BRF"}},
    /* 247 */ {kNone, kNone, STRING_ENCODING_TSCII, FALSE, 0, {"TSCII"}},
    /* 248 */ {2250, 1250, STRING_ENCODING_WINDOWS_1250, TRUE, 0,
        {"windows-1250", "ibm-5346_P100-1998", "ibm-5346", "cp1250"}},
    /* 249 */ {2251, 1251, STRING_ENCODING_WINDOWS_1251, TRUE, 0,
        {"windows-1251", "ibm-5347_P100-1998", "ibm-5347", "cp1251", "ANSI1251"}},
    /* 250 */ {2252, 1252, STRING_ENCODING_WINDOWS_1252, TRUE, 0,
        {"windows-1252", "ibm-5348_P100-1997", "ibm-5348", "cp1252"}},
    /* 251 */ {2253, 1253, STRING_ENCODING_WINDOWS_1253, TRUE, 0,
        {"windows-1253", "ibm-5349_P100-1998", "ibm-5349", "cp1253"}},
    /* 252 */ {2254, 1254, STRING_ENCODING_WINDOWS_1254, TRUE, 0,
        {"windows-1254", "ibm-5350_P100-1998", "ibm-5350", "cp1254"}},
    /* 253 */ {2255, 1255, STRING_ENCODING_WINDOWS_1255, TRUE, 0,
        {"windows-1255", "ibm-9447_P100-2002", "ibm-9447", "cp1255"}},
    /* 254 */ {2256, 1256, STRING_ENCODING_WINDOWS_1256, TRUE, 0,
        {"windows-1256", "ibm-9448_X100-2005", "ibm-9448", "cp1256"}},
    /* 255 */ {2257, 1257, STRING_ENCODING_WINDOWS_1257, TRUE, 0,
        {"windows-1257", "ibm-9449_P100-2002", "ibm-9449", "cp1257"}},
    /* 256 */ {2258, 1258, STRING_ENCODING_WINDOWS_1258, TRUE, 0,
        {"windows-1258", "ibm-5354_P100-1998", "ibm-5354", "cp1258"}},
    // Windows code page 874 is Thai.
    /* 257 */ {2259, 874, STRING_ENCODING_TIS_620, TRUE, 0,
        {"TIS-620", "windows-874-2000", "MS874"}},
    /* 258 */ {kNone, 709, STRING_ENCODING_WINDOWS_709, FALSE, 0, {"Windows-709"}},
    /* 259 */ {kNone, 710, STRING_ENCODING_WINDOWS_710, FALSE, 0, {"Windows-710"}},
    /* 260 */ {kNone, 720, STRING_ENCODING_WINDOWS_720, FALSE, 0, {"Windows-720"}},
    /* 261 */ {kNone, 737, STRING_ENCODING_WINDOWS_737, FALSE, 0, {"Windows-737"}},
    /* 262 */ {kNone, 875, STRING_ENCODING_WINDOWS_875, FALSE, 0, {"Windows-875"}},
    /* 263 */ {kNone, 1361, STRING_ENCODING_WINDOWS_1361, FALSE, 0, {"Windows-1361"}},
    /* 264 */ {kNone, 10000, STRING_ENCODING_WINDOWS_10000, FALSE, 0, {"Windows-10000"}},
    /* 265 */ {kNone, 10001, STRING_ENCODING_WINDOWS_10001, FALSE, 0, {"Windows-10001"}},
    /* 266 */ {kNone, 10002, STRING_ENCODING_WINDOWS_10002, FALSE, 0, {"Windows-10002"}},
    /* 267 */ {kNone, 10003, STRING_ENCODING_WINDOWS_10003, FALSE, 0, {"Windows-10003"}},
    /* 268 */ {kNone, 10004, STRING_ENCODING_WINDOWS_10004, FALSE, 0, {"Windows-10004"}},
    /* 269 */ {kNone, 10005, STRING_ENCODING_WINDOWS_10005, FALSE, 0, {"Windows-10005"}},
    /* 270 */ {kNone, 10006, STRING_ENCODING_WINDOWS_10006, FALSE, 0, {"Windows-10006"}},
    /* 271 */ {kNone, 10007, STRING_ENCODING_WINDOWS_10007, FALSE, 0, {"Windows-10007"}},
    /* 272 */ {kNone, 10008, STRING_ENCODING_WINDOWS_10008, FALSE, 0, {"Windows-10008"}},
    /* 273 */ {kNone, 10010, STRING_ENCODING_WINDOWS_10010, FALSE, 0, {"Windows-10010"}},
    /* 274 */ {kNone, 10017, STRING_ENCODING_WINDOWS_10017, FALSE, 0, {"Windows-10017"}},
    /* 275 */ {kNone, 10021, STRING_ENCODING_WINDOWS_10021, FALSE, 0, {"Windows-10021"}},
    /* 276 */ {kNone, 10029, STRING_ENCODING_WINDOWS_10029, FALSE, 0, {"Windows-10029"}},
    /* 277 */ {kNone, 10079, STRING_ENCODING_WINDOWS_10079, FALSE, 0, {"Windows-10079"}},
    /* 278 */ {kNone, 10081, STRING_ENCODING_WINDOWS_10081, FALSE, 0, {"Windows-10081"}},
    /* 279 */ {kNone, 10082, STRING_ENCODING_WINDOWS_10082, FALSE, 0, {"Windows-10082"}},
    /* 280 */ {kNone, 20000, STRING_ENCODING_WINDOWS_20000, FALSE, 0, {"Windows-20000"}},
    /* 281 */ {kNone, 20001, STRING_ENCODING_WINDOWS_20001, FALSE, 0, {"Windows-20001"}},
    /* 282 */ {kNone, 20002, STRING_ENCODING_WINDOWS_20002, FALSE, 0, {"Windows-20002"}},
    /* 283 */ {kNone, 20003, STRING_ENCODING_WINDOWS_20003, FALSE, 0, {"Windows-20003"}},
    /* 284 */ {kNone, 20004, STRING_ENCODING_WINDOWS_20004, FALSE, 0, {"Windows-20004"}},
    /* 285 */ {kNone, 20005, STRING_ENCODING_WINDOWS_20005, FALSE, 0, {"Windows-20005"}},
    /* 286 */ {kNone, 20105, STRING_ENCODING_WINDOWS_20105, FALSE, 0, {"Windows-20105"}},
    /* 287 */ {kNone, 20106, STRING_ENCODING_WINDOWS_20106, FALSE, 0, {"Windows-20106"}},
    /* 288 */ {kNone, 20107, STRING_ENCODING_WINDOWS_20107, FALSE, 0, {"Windows-20107"}},
    /* 289 */ {kNone, 20108, STRING_ENCODING_WINDOWS_20108, FALSE, 0, {"Windows-20108"}},
    /* 290 */ {kNone, 20269, STRING_ENCODING_WINDOWS_20269, FALSE, 0, {"Windows-20269"}},
    /* 291 */ {kNone, 20833, STRING_ENCODING_WINDOWS_20833, FALSE, 0, {"Windows-20833"}},
    /* 292 */ {kNone, 20949, STRING_ENCODING_WINDOWS_20949, FALSE, 0, {"Windows-20949"}},
    /* 293 */ {kNone, 21025, STRING_ENCODING_WINDOWS_21025, FALSE, 0, {"Windows-21025"}},
    /* 294 */ {kNone, 21027, STRING_ENCODING_WINDOWS_21027, FALSE, 0, {"Windows-21027"}},
    /* 295 */ {kNone, 29001, STRING_ENCODING_WINDOWS_29001, FALSE, 0, {"Windows-29001"}},
    /* 296 */ {kNone, 38598, STRING_ENCODING_WINDOWS_38598, FALSE, 0, {"Windows-38598"}},
    /* 297 */ {kNone, 50221, STRING_ENCODING_WINDOWS_50221, FALSE, 0, {"Windows-50221"}},
    /* 298 */ {kNone, 50222, STRING_ENCODING_WINDOWS_50222, FALSE, 0, {"Windows-50222"}},
    /* 299 */ {kNone, 50229, STRING_ENCODING_WINDOWS_50229, FALSE, 0, {"Windows-50229"}},
    /* 300 */ {kNone, 50930, STRING_ENCODING_WINDOWS_50930, FALSE, 0, {"Windows-50930"}},
    /* 301 */ {kNone, 50931, STRING_ENCODING_WINDOWS_50931, FALSE, 0, {"Windows-50931"}},
    /* 302 */ {kNone, 50933, STRING_ENCODING_WINDOWS_50933, FALSE, 0, {"Windows-50933"}},
    /* 303 */ {kNone, 50935, STRING_ENCODING_WINDOWS_50935, FALSE, 0, {"Windows-50935"}},
    /* 304 */ {kNone, 50936, STRING_ENCODING_WINDOWS_50936, FALSE, 0, {"Windows-50936"}},
    /* 305 */ {kNone, 50937, STRING_ENCODING_WINDOWS_50937, FALSE, 0, {"Windows-50937"}},
    /* 306 */ {kNone, 50939, STRING_ENCODING_WINDOWS_50939, FALSE, 0, {"Windows-50939"}},
    /* 307 */ {kNone, 51936, STRING_ENCODING_WINDOWS_51936, FALSE, 0, {"Windows-51936"}},
    /* 308 */ {kNone, 51950, STRING_ENCODING_WINDOWS_51950, FALSE, 0, {"Windows-51950"}},
    /* 309 */ {kNone, 57002, STRING_ENCODING_WINDOWS_57002, TRUE, 0,
        {"Windows-57002", "x-iscii-de", "iscii-dev", "ibm-4902"}},
    /* 310 */ {kNone, 57003, STRING_ENCODING_WINDOWS_57003, TRUE, 0,
        {"Windows-57003", "x-iscii-be", "iscii-bng"}},
    /* 311 */ {kNone, 57004, STRING_ENCODING_WINDOWS_57004, TRUE, 0,
        {"Windows-57004", "x-iscii-ta", "iscii-tml"}},
    /* 312 */ {kNone, 57005, STRING_ENCODING_WINDOWS_57005, TRUE, 0,
        {"Windows-57005", "x-iscii-te", "iscii-tlg"}},
    /* 313 */ {kNone, 57006, STRING_ENCODING_WINDOWS_57006, TRUE, 0,
        {"Windows-57006", "x-iscii-as"}},
    /* 314 */ {kNone, 57007, STRING_ENCODING_WINDOWS_57007, TRUE, 0,
        {"Windows-57007", "x-iscii-or", "iscii-ori"}},
    /* 315 */ {kNone, 57008, STRING_ENCODING_WINDOWS_57008, TRUE, 0,
        {"Windows-57008", "x-iscii-ka", "iscii-knd"}},
    /* 316 */ {kNone, 57009, STRING_ENCODING_WINDOWS_57009, TRUE, 0,
        {"Windows-57009", "x-iscii-ma", "iscii-mlm"}},
    /* 317 */ {kNone, 57010, STRING_ENCODING_WINDOWS_57010, TRUE, 0,
        {"Windows-57010", "x-iscii-gu", "x-iscii-guj"}},
    /* 318 */ {kNone, 57011, STRING_ENCODING_WINDOWS_57011, TRUE, 0,
        {"Windows-57011", "x-iscii-pa", "iscii-gur"}},
};
// clang-format on

const size_t unicodeEncodingTableSize = ARRAYSIZE(unicodeEncodingTable);

namespace {

const char *const kLookupName = "UnicodeIANALookup";
// Names that were resolved once are answered from the cache. Without it a name would be compared
// with the names of up to 319 rows, and twice over when only the loose comparison finds it.
const unsigned kNameCacheBuckets = 128;
// A quarter of a second between two attempts to take the start-up lock. usleep is only guaranteed
// to accept values below 1000000, so a longer wait needs another call or several sleeps.
const useconds_t kInitRetryMicroseconds = 250000;

// Stays NULL until the first lookup creates the table. It holds successful lookups only, including
// names of encodings that are not supported, because the support check comes after the lookup.
HashTable *nameCache;  // encoding name (any case) -> row index
// The encoding that STRING_ENCODING_DEFAULT stands for, once worked out. STRING_ENCODING_UNKNOWN
// doubles as "not worked out yet", so an unknown result is not remembered and the next request
// asks the code-set layer again.
std::atomic<StringEncoding> currentEncoding{STRING_ENCODING_UNKNOWN};
// Held while one thread runs the start-up. It is constant-initialized, so it can be used even by
// start-up calls made from constructors of other static objects.
std::atomic<bool> initLock{false};
// A plain bool is enough because it is read and written only while initLock is held. Reading it
// outside the lock would be a data race.
bool initDone;

// "windows-" or "Windows-" followed by decimal digits only: the code page, else -1.
long WindowsCodePage(const char *name)
{
    // Just these two spellings of the prefix select the search by number. "WINDOWS-1252" gives -1
    // here and is found later by the loose name comparison, in the row that lists "windows-1252".
    if (strncmp(name, "windows-", 8) != 0 && strncmp(name, "Windows-", 8) != 0) {
        return -1;
    }
    // Both accepted prefixes are 8 characters long, so the same offset serves either of them.
    const char *digits = name + 8;
    size_t count = strlen(digits);
    // strspn must cover the whole rest, which keeps out signs, blanks and suffixes that strtol
    // would accept or ignore: "windows-936-2000" gives -1 and is left to the name search. With at
    // most 9 digits the value is 999999999 or less and fits a 32-bit long, so strtol cannot
    // overflow.
    if (count == 0 || count > 9 || strspn(digits, "0123456789") != count) {
        return -1;
    }
    // Leading zeros do not matter: "windows-1252" and "windows-01252" both give 1252.
    return strtol(digits, NULL, 10);
}

// Gives the index of the first row with this code page, or -1. It finds encodings whose rows do
// not list the "windows-" name at all: 949 gives row 35 (KS_C_5601-1987) and 874 gives row 257
// (TIS-620). The caller passes non-negative numbers only, which keeps the marker for a missing
// number out of the search.
int FindRowByCodePage(long codePage)
{
    for (size_t i = 0; i < unicodeEncodingTableSize; i++) {
        // Rows that are not supported match as well. "windows-709" gives row 258, and it is
        // Unicode_EncodingNameToEnum that then turns it down.
        if (unicodeEncodingTable[i].winCodePage == codePage) {
            return (int)i;
        }
    }
    return -1;
}

// Whether name, reduced to its lower-cased letters and digits, equals normalized.
bool LooseEquals(const char *name, const char *normalized)
{
    // The bytes are read as unsigned char because isalnum and tolower are undefined for negative
    // values other than EOF, which a plain char from 0x80 up can be.
    for (const unsigned char *c = (const unsigned char *)name; *c != '\0'; c++) {
        // Punctuation in the table's name is skipped here, while normalized has already lost its
        // own. "ISO_8859-1:1987" is thus compared as "iso885911987".
        if (!isalnum(*c)) {
            continue;
        }
        // Only the table's side needs lowering, since normalized comes from
        // UnicodeNormalizeEncodingName. Reaching the end of normalized here means that the table's
        // name is longer: "ISO-8859-15" against "iso88591" fails at the final 5.
        if (*normalized == '\0' || tolower(*c) != (unsigned char)*normalized) {
            return false;
        }
        // Advances only after a matching letter or digit, so the two sides stay in step however
        // much punctuation the table's name has.
        normalized++;
    }
    // Catches the opposite case, where the table's name ends first: "ISO-8859-1" against
    // "iso885915" leaves a 5 over and does not match. A requested name without letters or digits
    // normalizes to an empty text and matches no row, because every table name contains some.
    return *normalized == '\0';
}

// Scans the rows in table order and returns the index of the first one with a matching name, or
// -1. The exact mode is case-sensitive; the loose mode ignores case and punctuation. A name listed
// in two rows belongs to the earlier one: "ASMO-708" gives row 6, not row 7.
int FindRowByName(const char *name, bool loose)
{
    // The requested name is reduced once, ahead of the loops, and the table's names are reduced on
    // the fly by LooseEquals, so a whole scan costs a single allocation.
    char *normalized = loose ? UnicodeNormalizeEncodingName(name) : NULL;
    int found = -1;
    // The test of found ends the outer loop, because the break further down leaves only the loop
    // over one row's names. Without it a later row could overwrite the first match.
    for (size_t i = 0; i < unicodeEncodingTableSize && found < 0; i++) {
        const UnicodeEncodingRow &row = unicodeEncodingTable[i];
        // Unused slots of a row are NULL, as the initializer leaves them zeroed, and end its list.
        // The array bound is needed as well, for a row that fills every slot and so has no NULL at
        // its end.
        for (int n = 0; n < (int)ARRAYSIZE(row.names) && row.names[n] != NULL; n++) {
            // "utf-8" fails strcmp against "UTF-8" in the exact mode. In the loose mode both sides
            // become "utf8" and row 106 is found.
            if (loose ? LooseEquals(row.names[n], normalized) : strcmp(row.names[n], name) == 0) {
                found = (int)i;
                break;
            }
        }
    }
    // In the exact mode normalized is NULL, for which free does nothing, so one call serves both
    // modes.
    free(normalized);
    return found;
}

// The table row that a name designates, or -1.
int UnicodeIANALookup(const char *encodingName)
{
    // The table is created by whichever call comes first and shared from then on. Keys ignore
    // case, so "UTF-8" and "utf-8" share one entry. They are copied, so the caller's string need
    // not outlive the call. The atomic flag is there because lookups may run on several threads
    // without a lock in this code.
    HashTable *cache =
        HashTable_AllocOnce(&nameCache, kNameCacheBuckets,
                            HASH_KEY_STRING_NOCASE | HASH_FLAG_ATOMIC | HASH_FLAG_COPY_KEY, NULL);
    void *cached;
    // The return value tells a hit from a miss, not the stored pointer: row 0 (ASCII) is stored as
    // a null pointer and is still a valid hit.
    if (HashTable_Lookup(cache, encodingName, &cached)) {
        // The pointer is never followed. It carries the row index itself, and going through
        // intptr_t keeps the conversion to and from a pointer well defined in size.
        return (int)(intptr_t)cached;
    }

    // The searches run from the most specific to the most tolerant, and each runs only while row
    // is still negative. For example, "windows-1252" is settled by its number, "cp1252" by its
    // exact spelling, and "Latin-1" only by the loose comparison with "latin1".
    int row = -1;
    long codePage = WindowsCodePage(encodingName);
    // A negative value means that the name does not have the "windows-" plus digits form. It must
    // not reach the code-page search, where it could equal the marker for a missing number.
    if (codePage >= 0) {
        row = FindRowByCodePage(codePage);
    }
    // Also reached when the name had the right form but no row has that code page, so a number
    // missing from the table still gets its chance as a name.
    if (row < 0) {
        row = FindRowByName(encodingName, false);
    }
    // The loose pass has to come after the exact one. Otherwise an earlier row that merely
    // resembles the name could win over a later row that spells it exactly.
    if (row < 0) {
        row = FindRowByName(encodingName, true);
    }
    // A failure is not stored in the cache, so each further request for the same unknown name
    // repeats the searches and writes the log line again.
    if (row < 0) {
        Log("%s: Did not find an IANA match for encoding \"%s\"\n", kLookupName, encodingName);
        return -1;
    }
    // Another thread may have inserted the same name since the lookup above. The result of the
    // call is not needed, as this thread returns the row that it found itself.
    HashTable_LookupOrInsert(cache, encodingName, (void *)(intptr_t)row);
    return row;
}

}  // namespace

// Reduces a name to its lower-cased letters and digits, in a new string that the caller must free:
// "ISO_8859-1:1987" becomes "iso885911987". The argument must not be NULL, since the loop reads it
// directly. LooseEquals relies on exactly this form, so a change to the characters kept or to the
// case must be made in both places.
char *UnicodeNormalizeEncodingName(const char *encodingName)
{
    // The copy is used for its size. The result is never longer than the name, so the duplicate
    // has room for it and for the terminator, and its contents are overwritten from the start.
    char *normalized = Util_SafeStrdup(encodingName);
    char *out = normalized;
    // Reads from the argument rather than from the copy, with unsigned bytes as isalnum and
    // tolower require. The write position falls behind the read position with each character
    // dropped.
    for (const unsigned char *c = (const unsigned char *)encodingName; *c != '\0'; c++) {
        if (isalnum(*c)) {
            *out++ = (char)tolower(*c);
        }
    }
    *out = '\0';
    return normalized;
}

// Maps a name to its encoding in two steps: the row is looked up, then the row's support flag
// decides. STRING_ENCODING_UNKNOWN is the one answer for a NULL name, for a name not in the table
// and for a known encoding without support, so callers cannot tell these apart.
StringEncoding Unicode_EncodingNameToEnum(const char *encodingName)
{
    // UnicodeIANALookup hands the name on to the cache and to string functions without a check of
    // its own, so NULL has to be stopped here.
    if (encodingName == NULL) {
        return STRING_ENCODING_UNKNOWN;
    }
    int row = UnicodeIANALookup(encodingName);
    // The row must be tested before it is used as an index, as -1 stands for "not found". "KOI8-R"
    // shows the second case: it is found in row 224, whose flag is FALSE, and gives
    // STRING_ENCODING_UNKNOWN.
    if (row < 0 || !unicodeEncodingTable[row].isSupported) {
        return STRING_ENCODING_UNKNOWN;
    }
    return unicodeEncodingTable[row].encoding;
}

// Searches the table by value and ignores the support flag, so unsupported encodings have names
// too. The returned text belongs to the table and must not be freed.
const char *Unicode_EncodingEnumToName(StringEncoding encoding)
{
    // The default has no row of its own and must first be replaced by the actual encoding. If the
    // current code set is not recognized, this gives STRING_ENCODING_UNKNOWN, which has no row
    // either, and the function ends in the failure path below.
    encoding = UnicodeResolveEncoding(encoding);
    for (size_t i = 0; i < unicodeEncodingTableSize; i++) {
        const UnicodeEncodingRow &row = unicodeEncodingTable[i];
        // The first row wins here too. STRING_ENCODING_ISO_8859_6 is in rows 6 and 7 and is named
        // "ISO-8859-6"; with those rows swapped it would be named "ASMO-708".
        if (row.encoding == encoding) {
            // preferredName is an index into the row's own names. It is 0 in each row of the
            // table, so anyone who reorders a row's names changes the name returned here unless
            // the index is changed too.
            return row.names[row.preferredName];
        }
    }
    // A value without a row is treated as an error of the caller: it is logged and execution must
    // not go on. There is no NULL result for callers to test.
    Log("%s: Unknown encoding %d.\n", "Unicode_EncodingEnumToName", encoding);
    NOT_REACHED();
}

// A pure range check, with the lower bound included and the upper one excluded. It does not look
// at the table, so TRUE does not promise that the encoding is supported, and
// STRING_ENCODING_DEFAULT is not resolved before the comparison.
Bool Unicode_IsEncodingValid(StringEncoding encoding)
{
    return encoding >= STRING_ENCODING_FIRST && encoding < STRING_ENCODING_MAX_SPECIFIED;
}

// Works the encoding out afresh from the code-set layer's name for it. A code set that is missing
// from the table or not supported comes back as STRING_ENCODING_UNKNOWN. UnicodeResolveEncoding is
// the variant that remembers the result.
StringEncoding UnicodeGetCurrentEncodingInternal(void)
{
    return Unicode_EncodingNameToEnum(CodeSet_GetCurrentCodeSet());
}

// Replaces STRING_ENCODING_DEFAULT by the encoding of the current code set and returns every other
// value unchanged, without checking it. The first known result is kept for the rest of the
// process, so a later change of the current code set has no effect here.
StringEncoding UnicodeResolveEncoding(StringEncoding encoding)
{
    if (encoding != STRING_ENCODING_DEFAULT) {
        return encoding;
    }
    // Racing threads may both compute it; they store the same value.
    StringEncoding current = currentEncoding.load(std::memory_order_acquire);
    // No lock is taken. The worst case is that the lookup is repeated, either by threads that
    // arrive together or because the earlier result was STRING_ENCODING_UNKNOWN.
    if (current == STRING_ENCODING_UNKNOWN) {
        current = UnicodeGetCurrentEncodingInternal();
        currentEncoding.store(current, std::memory_order_release);
    }
    return current;
}

// Gives the name to use towards the code-set layer. It differs from the preferred name for the two
// encodings in the machine's own byte order: the table calls them just "UTF-16" and "UTF-32",
// which leaves the order open, so the order is spelled out here.
const char *UnicodeEncodingCodeSetName(StringEncoding encoding)
{
    // Has to come before the switch, so that a default which turns out to be one of the two
    // native-order encodings also gets its explicit name.
    encoding = UnicodeResolveEncoding(encoding);
    // Fixed when the program is built, from the compiler's byte-order macros. On x86, for example,
    // STRING_ENCODING_UTF16_XE gives "UTF-16LE".
    bool littleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    switch (encoding) {
        case STRING_ENCODING_UTF16_XE:
            return littleEndian ? "UTF-16LE" : "UTF-16BE";
        case STRING_ENCODING_UTF32_XE:
            return littleEndian ? "UTF-32LE" : "UTF-32BE";
        default:
            // All other encodings go by the table's preferred name, which also means that a value
            // without a row ends in the failure path there.
            return Unicode_EncodingEnumToName(encoding);
    }
}

// The common body of the three public start-up functions. It may be called repeatedly and from
// several threads: one call does the work, and the others return only once it is complete. Only
// the first call's icuDataDir has any effect. The lock is not recursive, so the code-set start-up
// must not call back into this function, or it would wait forever.
void UnicodeInitInternal(int argc, const char *icuDataDir, utf16_t **wargv, utf16_t **wenvp,
                         char ***argv, char ***envp)
{
    UNUSED_VARIABLE(argc);
    UNUSED_VARIABLE(wargv);
    UNUSED_VARIABLE(wenvp);
    UNUSED_VARIABLE(argv);
    UNUSED_VARIABLE(envp);

    bool unlocked = false;
    // Takes the lock by changing it from false to true. The acquire order pairs with the release
    // at the end, so a thread that gets the lock sees initDone and everything the earlier holder
    // set up.
    while (!initLock.compare_exchange_strong(unlocked, true, std::memory_order_acquire)) {
        // A failed exchange stores the value it found, true, in this variable. Without the reset
        // the next attempt would expect true, succeed while another thread still holds the lock,
        // and let both threads in.
        unlocked = false;
        // Sleeps rather than spins, because the holder may be busy loading data. A waiting thread
        // can therefore return up to about a quarter of a second after the lock has become free.
        usleep(kInitRetryMicroseconds);
    }
    if (!initDone) {
        // Runs under the lock, so late callers wait for the result instead of going on with a
        // half-initialized layer. A failure ends in Panic and is not reported to the caller, which
        // is why the start-up functions return nothing.
        if (!CodeSet_Init(icuDataDir)) {
            Panic("Failed to initialize codeset.\n");
        }
        // Set only after success and before the lock is released, so that the next holder skips
        // the initialization.
        initDone = true;
    }
    // The release order publishes initDone and the code-set layer's state to the next thread that
    // takes the lock.
    initLock.store(false, std::memory_order_release);
}

// Passes NULL as the data directory, leaving the choice to the code-set layer. If this call comes
// first, a directory given to Unicode_InitEx later is ignored.
void Unicode_Init(int argc, char ***argv, char ***envp)
{
    UnicodeInitInternal(argc, NULL, NULL, NULL, argv, envp);
}

// Must be the first of the start-up calls in the process for icuDataDir to be used, since later
// calls find the work already done.
void Unicode_InitEx(int argc, char ***argv, char ***envp, const char *icuDataDir)
{
    UnicodeInitInternal(argc, icuDataDir, NULL, NULL, argv, envp);
}

// The wide-character form does the same work as Unicode_Init. Nothing is converted from wargv and
// wenvp, and argv and envp are left as they were, so callers must not expect them to be filled in.
void Unicode_InitW(int argc, utf16_t **wargv, utf16_t **wenvp, char ***argv, char ***envp)
{
    UnicodeInitInternal(argc, NULL, wargv, wenvp, argv, envp);
}
