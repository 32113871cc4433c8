// SPDX-License-Identifier: Apache-2.0
// Reading an EDS and comparing it with the device's dictionary tables.
#include "eds_check.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "co_odaccess.h"
#include "gen_define.h"
#include "ico_odaccess.h"

namespace {

// Parses EDS text into sections of key/value pairs and compares them with the device's tables:
// od_assign lists the objects, od_description their rows, od_data_variables the defaults.
// edsDifferences() feeds every object to a Checker, which notes each mismatch as a line of text
// and carries on, so one run reports them all. The object pass has to come before extraSections(),
// because it records the visited sections that the latter takes as known. Small helpers translate
// a row's storage class and attributes into the wording the EDS should use. An empty result means
// that no difference was found.
std::string trim(const std::string &s) {
    // The carriage return is in the set because getline() cuts only at the newline, so CRLF files
    // would keep it at the end of each value.
    const size_t b = s.find_first_not_of(" \t\r");
    // A blank line has no first character to keep; substr() with npos would throw.
    if (b == std::string::npos) {
        return "";
    }
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Builds section and key names, which are looked up by exact text, so upper case and padding
// matter. The digits are a minimum: hex(0x1A, 1) gives "1A", hex(5, 4) gives "0005".
std::string hex(unsigned v, int digits) {
    char buf[16];
    (void)std::snprintf(buf, sizeof(buf), "%0*X", digits, v);  // at most 8 digits: never cut
    return buf;
}

// Value width in bytes of an unsigned storage class (the stack's own list), 0 for strings.
unsigned classWidth(CO_DATA_TYPE_T t) { return coOdClassUnsigned(t) ? coOdClassWidth(t) : 0u; }

bool isString(CO_DATA_TYPE_T t) { return t == CO_DTYPE_VS_PTR || t == CO_DTYPE_VS_CONST; }

bool isConst(CO_DATA_TYPE_T t) {
    return t == CO_DTYPE_U8_CONST || t == CO_DTYPE_U16_CONST || t == CO_DTYPE_U32_CONST || t == CO_DTYPE_VS_CONST;
}

// CiA 301 data type index of a storage class: UNSIGNED8/16/32, VISIBLE_STRING.
unsigned edsDataType(CO_DATA_TYPE_T t) {
    // Strings have to be sorted out first, since classWidth() gives 0 for them and they would fall
    // through to the default.
    if (isString(t)) {
        return 0x0009u;
    }
    switch (classWidth(t)) {
    case 1:
        return 0x0005u;
    case 2:
        return 0x0006u;
    case 4:
        return 0x0007u;
    default:
        return 0u;
    }
}

// Sub-index 4 of a PDO communication object is reserved: the PDO service
// keeps no value there (a read is answered "no data available", a write is
// refused), so the EDS leaves it out rather than promise an entry.
bool reservedEntry(const CO_OBJECT_DESC_T &d) {
    // The class is tested as well as the sub-index, so sub-index 4 of any other object is still
    // checked as an ordinary entry.
    return d.subIndex == 4u && (d.dType == CO_DTYPE_U8_RPDO || d.dType == CO_DTYPE_U8_TPDO);
}

// COB-ID entries: their service adds the node-ID to the table's base value.
bool nodeIdRelative(UNSIGNED16 index, CO_DATA_TYPE_T t) {
    // The emergency class alone is not enough: it counts as a COB-ID only at index 0x1014.
    return t == CO_DTYPE_U32_SDO_SERVER || t == CO_DTYPE_U32_RPDO || t == CO_DTYPE_U32_TPDO ||
           (t == CO_DTYPE_U32_EMCY && index == 0x1014u);
}

// defValIdx counts within the array of the entry's own width, so the width has to pick the array
// first. The result is the bare table value, without the node-ID; classes without a width give 0.
unsigned long tableDefault(const CO_OBJECT_DESC_T &d) {
    switch (classWidth(d.dType)) {
    case 1:
        return od_data_variables.odConst_u8[d.defValIdx];
    case 2:
        return od_data_variables.odConst_u16[d.defValIdx];
    case 4:
        return od_data_variables.odConst_u32[d.defValIdx];
    default:
        return 0;
    }
}

// A constant class decides before the attributes are looked at, so a constant with the read bit
// set is "const", not "ro".
std::string accessType(const CO_OBJECT_DESC_T &d) {
    if (isConst(d.dType)) {
        return "const";
    }
    const bool r = (d.attr & CO_ATTR_READ) != 0u;
    const bool w = (d.attr & CO_ATTR_WRITE) != 0u;
    return r ? (w ? "rw" : "ro") : (w ? "wo" : "none");
}

// A number as CiA 306 writes it: decimal or 0x hex, whole text.
bool parseNumber(const std::string &s, unsigned long *v) {
    // strtoul() would stop at once at the terminator and let an empty text pass as 0.
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    // The base is chosen here instead of passing 0, which would read a leading zero as octal:
    // "010" is 10, not 8. A bare "0x" is taken as decimal, stops at the x and is refused.
    const bool isHex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    *v = std::strtoul(s.c_str(), &end, isHex ? 16 : 10);
    // strtoul() accepts signs and would turn "-1" into a huge value, so they are refused here.
    return *end == '\0' && s[0] != '-' && s[0] != '+';
}

// Collects differences over a whole EDS. It keeps references to the EDS and the set of booleans,
// so both must outlive it.
class Checker {
  public:
    Checker(const EdsFile &eds, const std::set<std::string> &booleans) : eds_(eds), booleans_(booleans) {}

    void entry(const CO_OD_ASSIGN_T &obj, const CO_OBJECT_DESC_T &d, const std::string &sec) {
        const auto it = eds_.find(sec);
        if (it == eds_.end()) {
            diff(sec, "missing");
            return;
        }
        // Marked before the keys are compared, so a section with wrong contents is not reported as
        // unknown as well.
        seen_.insert(sec);
        const auto &keys = it->second;
        // expect() compares text, so "7" or "0x07" is a difference here, while expectNumber()
        // accepts any spelling of the value.
        expect(sec, keys, "ObjectType", "0x7");
        // No storage class stands for a BOOLEAN, so the caller names such entries by section; they
        // must be one byte wide with a default of 0 or 1.
        const bool boolean = booleans_.count(sec) != 0u;
        expectNumber(sec, keys, "DataType", boolean ? 0x0001u : edsDataType(d.dType));
        if (boolean && (classWidth(d.dType) != 1u || tableDefault(d) > 1u)) {
            diff(sec, "BOOLEAN in a class of " + std::to_string(classWidth(d.dType)) + " bytes, default " +
                          std::to_string(tableDefault(d)));
        }
        expect(sec, keys, "AccessType", accessType(d));
        expect(sec, keys, "PDOMapping", ((d.attr & CO_ATTR_MAP) != 0u) ? "1" : "0");
        const std::string def = get(keys, "DefaultValue");
        const UNSIGNED32 size = coOdGetObjSize(&d);
        if (d.dType == CO_DTYPE_VS_CONST) {
            // The length comes from the object's size, not from a terminator, so every character
            // counts in the comparison.
            const std::string value(od_data_variables.odConstVisString[d.tableIdx], size);
            if (def != value) {
                diff(sec, "DefaultValue: '" + def + "', the table holds '" + value + "'");
            }
        } else if (isString(d.dType)) {
            // A buffer the program fills; no default, only its capacity.
            if (!def.empty()) {
                diff(sec, "DefaultValue: '" + def + "', the table has none");
            }
            if (size == 0u) {
                diff(sec, "string without storage");
            }
        } else {
            numericDefault(obj, d, sec, def);
            if (size != classWidth(d.dType)) {
                diff(sec,
                     "size " + std::to_string(size) + " for a " + std::to_string(classWidth(d.dType)) + "-byte type");
            }
        }
    }

    void object(const CO_OD_ASSIGN_T &obj) {
        const std::string sec = hex(obj.index, 4);
        // First of numberOfSubs consecutive rows belonging to this object.
        const CO_OBJECT_DESC_T *rows = &od_description[obj.odDescIdx];
        if (obj.odType == CO_ODTYPE_VAR) {
            // A VAR has a single row and its section is the bare index, with no "sub" part.
            entry(obj, rows[0], sec);
            return;
        }
        const auto it = eds_.find(sec);
        if (it == eds_.end()) {
            diff(sec, "missing");
            return;
        }
        seen_.insert(sec);
        expect(sec, it->second, "ObjectType", obj.odType == CO_ODTYPE_ARRAY ? "0x8" : "0x9");
        // Counts the rows the EDS should describe, not all rows: with sub-indices 0 to 5 and 4
        // reserved, SubNumber has to be 5.
        unsigned described = 0;
        for (unsigned k = 0; k < obj.numberOfSubs; k++) {
            // Named after the row's sub-index rather than its position, so gaps are fine.
            // Sub-index 10 of 0x1018 would be "1018subA".
            const std::string subSec = sec + "sub" + hex(rows[k].subIndex, 1);
            if (reservedEntry(rows[k])) {
                if (eds_.count(subSec) != 0u) {
                    // Marked as seen so that extraSections() does not report the same section
                    // again.
                    seen_.insert(subSec);
                    diff(subSec, "declared, but the device holds no value there (reserved)");
                }
                continue;
            }
            described++;
            entry(obj, rows[k], subSec);
        }
        expectNumber(sec, it->second, "SubNumber", described);
    }

    // A dummy entry (data type 0x0001..0x0007) is declared usable exactly when
    // the device accepts it in a mapping.
    void dummyUsage() {
        const auto it = eds_.find("DummyUsage");
        if (it == eds_.end()) {
            diff("DummyUsage", "missing");
            return;
        }
        for (UNSIGNED16 type = 1u; type <= 7u; type++) {
            void *pVar = nullptr;
            UNSIGNED8 len = 0;
            BOOL_T numeric = CO_FALSE;
            // The device's own mapping lookup decides, with the data type as index and sub-index
            // 0; the values it hands back are not needed.
            const bool accepted = icoOdGetObjMapData(type, 0u, &pVar, &len, &numeric) == RET_OK;
            expectNumber("DummyUsage", it->second, "Dummy" + hex(type, 4), accepted ? 1u : 0u);
        }
    }

    // Sections of objects the tables do not have.
    void extraSections() {
        for (const auto &s : eds_) {
            const std::string &name = s.first;
            // True when the first four characters are hex digits: "1018sub1" stops at position 4,
            // "DeviceInfo" at 2. An all-hex name gives npos, which is also >= 4, hence the
            // separate length test.
            const bool objectSection = name.size() >= 4 && name.find_first_not_of("0123456789ABCDEFabcdef") >= 4;
            if (objectSection && seen_.count(name) == 0u) {
                diff(name, "not in the dictionary");
            }
        }
    }

    // The object lists name every object once, in the list of its range.
    void objectLists() {
        std::map<unsigned long, std::string> listed;
        for (const char *list : {"MandatoryObjects", "OptionalObjects", "ManufacturerObjects"}) {
            const auto it = eds_.find(list);
            if (it == eds_.end()) {
                diff(list, "missing");
                continue;
            }
            unsigned long n = 0;
            // SupportedObjects is itself a key of the section, so the entries are one fewer than
            // the keys.
            if (!parseNumber(get(it->second, "SupportedObjects"), &n) || n != it->second.size() - 1u) {
                diff(list, "SupportedObjects does not count its entries");
            }
            for (unsigned long i = 1; i <= n; i++) {
                unsigned long index = 0;
                if (!parseNumber(get(it->second, std::to_string(i)), &index)) {
                    diff(list, "entry " + std::to_string(i) + " is no index");
                } else if (!listed.emplace(index, list).second) {
                    // emplace() leaves the first list in place, so the range check below judges
                    // the index by that one.
                    diff(list, hex(static_cast<unsigned>(index), 4) + " listed twice");
                }
            }
        }
        for (const CO_OD_ASSIGN_T &obj : od_assign) {
            const auto it = listed.find(obj.index);
            // Three indices are mandatory, 0x2000 to 0x5FFF are the manufacturer's and the rest
            // are optional: 0x1018 is mandatory, 0x1017 and 0x6000 optional.
            const char *want =
                (obj.index == 0x1000u || obj.index == 0x1001u || obj.index == 0x1018u)
                    ? "MandatoryObjects"
                    : ((obj.index >= 0x2000u && obj.index < 0x6000u) ? "ManufacturerObjects" : "OptionalObjects");
            if (it == listed.end()) {
                diff(hex(obj.index, 4), "in no object list");
            } else if (it->second != want) {
                diff(hex(obj.index, 4), "listed in " + it->second + ", belongs in " + want);
            }
            // Whatever remains after this loop is listed without being in the tables. Erasing
            // invalidates the iterator, so this comes after its last use.
            listed.erase(obj.index);
        }
        for (const auto &rest : listed) {
            diff(rest.second, hex(static_cast<unsigned>(rest.first), 4) + " is not in the dictionary");
        }
    }

    void deviceInfo() {
        const auto it = eds_.find("DeviceInfo");
        if (it == eds_.end()) {
            diff("DeviceInfo", "missing");
            return;
        }
        expectNumber("DeviceInfo", it->second, "NrOfRXPDO", CO_PDO_RECEIVE_CNT);
        expectNumber("DeviceInfo", it->second, "NrOfTXPDO", CO_PDO_TRANSMIT_CNT);
        expectNumber("DeviceInfo", it->second, "VendorNumber", CO_VENDOR_ID);
        expectNumber("DeviceInfo", it->second, "SimpleBootUpSlave", 1);
        // Every one of these rates must be declared as supported; a missing key counts as a
        // difference.
        for (const char *rate : {"10", "20", "50", "125", "250", "500", "800", "1000"}) {
            expectNumber("DeviceInfo", it->second, std::string("BaudRate_") + rate, 1);
        }
    }

    std::vector<std::string> result() const { return diffs_; }

  private:
    static std::string get(const std::map<std::string, std::string> &keys, const std::string &key) {
        const auto it = keys.find(key);
        return it == keys.end() ? std::string("<none>") : it->second;
    }

    void diff(const std::string &where, const std::string &what) { diffs_.push_back(where + " " + what); }

    void expect(const std::string &sec, const std::map<std::string, std::string> &keys, const std::string &key,
                const std::string &want) {
        const std::string have = get(keys, key);
        if (have != want) {
            diff(sec, key + ": '" + have + "', the table says '" + want + "'");
        }
    }

    void expectNumber(const std::string &sec, const std::map<std::string, std::string> &keys, const std::string &key,
                      unsigned long want) {
        unsigned long have = 0;
        if (!parseNumber(get(keys, key), &have) || have != want) {
            diff(sec, key + ": '" + get(keys, key) + "', the table says " + std::to_string(want));
        }
    }

    // Checks the form and the value separately, so one entry can yield two differences.
    // "$NODEID+0x600" is compared as 0x600, the table's base value before the node-ID is added.
    void numericDefault(const CO_OD_ASSIGN_T &obj, const CO_OBJECT_DESC_T &d, const std::string &sec,
                        const std::string &def) {
        static const std::string NODEID = "$NODEID+";
        const bool relative = def.compare(0, NODEID.size(), NODEID) == 0;
        const std::string number = relative ? def.substr(NODEID.size()) : def;
        unsigned long value = 0;
        if (!parseNumber(number, &value)) {
            diff(sec, "DefaultValue: '" + def + "' is no number");
            // Without a number there is nothing left to compare.
            return;
        }
        // Reported in both directions: a prefix on an ordinary entry and a COB-ID entry without
        // one.
        if (relative != nodeIdRelative(obj.index, d.dType)) {
            diff(sec, std::string("DefaultValue: '") + def + "' " +
                          (relative ? "is $NODEID-relative, the entry is not a COB-ID"
                                    : "lacks $NODEID+, the device adds its node-ID"));
        }
        if (value != tableDefault(d)) {
            diff(sec, "DefaultValue: '" + def + "', the table's default is " + std::to_string(tableDefault(d)));
        }
    }

    const EdsFile &eds_;
    const std::set<std::string> &booleans_;
    // Filled by entry() and object(), read by extraSections().
    std::set<std::string> seen_;
    std::vector<std::string> diffs_;
};

}  // namespace

// Problems go to *errors, which must not be null, and parsing continues with the next line, so the
// returned map may be usable only in part. Callers should look at the errors first.
EdsFile parseEds(const std::string &text, std::vector<std::string> *errors) {
    EdsFile eds;
    std::istringstream in(text);
    std::string line;
    std::string section;
    unsigned n = 0;
    while (std::getline(in, line)) {
        n++;
        line = trim(line);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            if (eds.count(section) != 0u) {
                // The repeated section is not kept apart: its keys are merged into the earlier
                // one.
                errors->push_back("line " + std::to_string(n) + ": section [" + section + "] again");
            }
            // Creates the section even if no key follows, so an empty one still counts as present.
            eds[section];
            continue;
        }
        // Only the first '=' separates, so a value may contain more: "a=b=c" is key "a" with value
        // "b=c".
        const size_t eq = line.find('=');
        // A key ahead of the first heading belongs nowhere and is reported like a line without
        // '='.
        if (eq == std::string::npos || section.empty()) {
            errors->push_back("line " + std::to_string(n) + ": '" + line + "'");
            continue;
        }
        const std::string key = trim(line.substr(0, eq));
        if (eds[section].count(key) != 0u) {
            errors->push_back("line " + std::to_string(n) + ": key " + key + " again in [" + section + "]");
        }
        // On a duplicate key the last value wins.
        eds[section][key] = trim(line.substr(eq + 1));
    }
    return eds;
}

// The temporary empty set lives until the call returns, which is long enough for the reference the
// Checker holds.
std::vector<std::string> edsDifferences(const EdsFile &eds) { return edsDifferences(eds, {}); }

std::vector<std::string> edsDifferences(const EdsFile &eds, const std::set<std::string> &booleans) {
    Checker c(eds, booleans);
    for (const CO_OD_ASSIGN_T &obj : od_assign) {
        c.object(obj);
    }
    c.extraSections();
    c.objectLists();
    c.deviceInfo();
    c.dummyUsage();
    return c.result();
}

// A file that cannot be opened gives an empty string, which parseEds() turns into an empty map
// without any error, so callers have to test for emptiness themselves.
std::string readFile(const char *path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
