// Writing table fragments: each table becomes one brace-enclosed array in a
// fragment file that src/tables/constant_tables.cpp includes into the record.
#ifndef TUL_TOOLS_GENTABLES_EMIT_H
#define TUL_TOOLS_GENTABLES_EMIT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gentables {

class Fragment {
public:
    Fragment(const std::string& dir, const std::string& name, const std::string& how);
    ~Fragment();
    void floats(const char* table, const std::vector<float>& values);
    void ints(const char* table, const std::vector<int64_t>& values);
    void scalarFloat(const char* table, float value);
    void scalarInt(const char* table, int64_t value);

private:
    void separator();
    std::FILE* file_;
    bool first_ = true;
};

// Exits with a message when an exception to a rule does not differ from the
// rule by the documented amount; keeps the listed exceptions honest.
void checkException(const char* table, int index, long ruleValue, long stored, long expectedDelta);

// Reads the whitespace-separated numbers of a data file, skipping lines that
// start with '#'. Exits with a message if the file cannot be read.
std::vector<double> readNumbers(const std::string& path);

int64_t roundNearest(double x);

// The float nearest to a decimal string.
float decimalToFloat(const char* text);

// The float nearest to x rounded to six decimal places (zero as +0.0).
float sixDecimals(double x);

void emitFft(const std::string& dir);
void emitKernels(const std::string& dir);
void emitSmoothing(const std::string& dir);
void emitSynthesis(const std::string& dir);
void emitClassifier(const std::string& dir);
void emitGmm(const std::string& dir, const std::string& dataDir);
void emitBeamformer(const std::string& dir, const std::string& dataDir);
void emitMarker(const std::string& dir);
void emitNoiseReference(const std::string& dir);
void emitDetector(const std::string& dir, const std::string& dataDir);
void emitLearnedGain(const std::string& dir, const std::string& dataDir);

}  // namespace gentables

#endif
