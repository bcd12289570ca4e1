/*
 * Supplies the number work behind colour conversion: code levels and YCbCr to RGB matrices for a
 * colorimetry id, transfer curves between linear values and integer codes, and a small dense
 * matrix of doubles. ColorToRgbMatrix joins the parts, taking gains and offsets from the level
 * functions or, for two ids, inverting a fixed matrix with Matrix2D. The code versions of the
 * curves share DecodeCode and EncodeCode, which handle scaling and unusable ranges. In Matrix2D,
 * storage changes go through Resize and Release, and a nonzero capacity marks storage the object
 * owns, as opposed to an outside array it merely wraps.
 */
#include "frames/ColourScience.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "CSPC";
constexpr const char* kMatrixTag = "MTRX";
constexpr int kLogLevel = 3;

// Keeps bits - 8 from going negative, since callers use it as a shift count.
int ClampBits(int bits) { return std::clamp(bits, 8, 16); }

bool ValidId(int id) { return id >= 0 && id <= 9; }

// Kb, Kr by colorimetry id.
constexpr double kLumaWeights[10][2] = {
    {0, 0},           {0.0722, 0.2126}, {0.114, 0.299},   {0.0593, 0.2627}, {0, 0},
    {0.0593, 0.2627}, {0.0593, 0.2627}, {0, 0},           {0.0722, 0.2126}, {0, 0},
};

// Each row holds x, y pairs for the white point, then red, green and blue. Row 0 is all zeros and
// also answers for ids out of range.
constexpr double kPrimaries[10][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0.3127, 0.329, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06},
    {0.3127, 0.329, 0.63, 0.34, 0.31, 0.595, 0.155, 0.07},
    {0.3127, 0.329, 0.708, 0.292, 0.17, 0.797, 0.131, 0.046},
    {0.3127, 0.329, 0.708, 0.292, 0.17, 0.797, 0.131, 0.046},
    {0.3127, 0.329, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06},
    {0.314, 0.351, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06},
    {1.0 / 3, 1.0 / 3, 1, 0, 0, 1, 0, 0},
    {0.3127, 0.329, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06},
    {1.0 / 3, 1.0 / 3, 1, 0, 0, 1, 0, 0},
};

// L'M'S' to ICtCp (BT.2100) and to IPT, by rows.
constexpr double kIctcpFromLms[9] = {0.5,           0.5,            0,
                                     6610 / 4096.0, -13613 / 4096.0, 7003 / 4096.0,
                                     17933 / 4096.0, -17390 / 4096.0, -543 / 4096.0};
// The second and third rows each sum to zero, as they do in the matrix above, so equal L', M' and
// S' give no colour difference.
constexpr double kIptFromLms[9] = {0.4, 0.4, 0.2, 4.455, -4.851, 0.396, 0.8056, 0.3572, -1.1628};

// The constants belong together: kPqC1 equals kPqC3 - kPqC2 + 1, which makes PqEncode(1) come out
// as 19.6875 / 19.6875 = 1.
constexpr double kPqM1 = 0.1593017578125;
constexpr double kPqM2 = 78.84375;
constexpr double kPqC1 = 0.8359375;
constexpr double kPqC2 = 18.8515625;
constexpr double kPqC3 = 18.6875;

// The decode forms: scale x curve(code / codeMax); a codeMax of 0 or below gives 0.
template <typename Curve>
double DecodeCode(Curve curve, double code, int codeMax, double scale) {
  // code is a double, so the division below keeps its fraction; code equal to codeMax gives
  // curve(1) times scale.
  if (codeMax <= 0) return 0;
  return scale * curve(code / codeMax);
}

// The encode forms: value clamped to 0..valueMax so that no NaN reaches the integer.
template <typename Curve>
int EncodeCode(Curve curve, int codeMax, double value, double valueMax) {
  // Written as a negated comparison so that a NaN valueMax also returns 0. For example, 50 of 100
  // at codeMax 1023 with a 1/2.4 power gives 0.749 x 1023, rounded to 766.
  if (codeMax <= 0 || !(valueMax > 0)) return 0;
  const double relative = std::clamp(value, 0.0, valueMax) / valueMax;
  return static_cast<int>(std::lround(codeMax * curve(relative)));
}

// The inner max keeps the upper bound from falling below the lower one, which std::clamp does not
// allow.
double ClampedCode(int code, int codeMax) { return std::clamp(code, 0, std::max(codeMax, 0)); }

}  // namespace

// At 10 bits s is 2, so the narrow limits 16, 235 and 240 become 64, 940 and 960, and the last
// pair becomes 4 and 1019. In full range chroma starts at 1, which puts its midpoint on a whole
// code: (1 + 1023) / 2 = 512. The lists follow the field order of ColorLevels and must change with
// it.
void SetColorLevels(ColorLevels* levels, int bits, bool narrow) {
  bits = ClampBits(bits);
  const int s = bits - 8;
  const int32_t max = (1 << bits) - 1;
  if (narrow) {
    *levels = {16 << s, 235 << s, 16 << s, 240 << s, 16 << s, 235 << s, 1 << s, max - (1 << s), bits};
  } else {
    *levels = {0, max, 1, max, 0, max, 0, max, bits};
  }
}

// The result points into a static table of eight doubles, so it is never null and must not be
// freed.
const double* ColorPrimaries(int id) { return kPrimaries[ValidId(id) ? id : 0]; }

// Fills out by rows R, G, B with columns Y, Cb, Cr. For id 1 at 8 bits, narrow to full, the luma
// gain is 255 / 219 = 1.164 and the Cr gain for red is 2 x (1 - 0.2126) x 255 / 224 = 1.793.
// Offsets are not included; ColorToRgbMatrix supplies them.
void YccToRgbGains(int colorimetry, int bits, bool yccNarrow, bool rgbNarrow, double out[9]) {
  bits = ClampBits(bits);
  const int s = bits - 8;
  const double max = (1 << bits) - 1;
  const double yRange = yccNarrow ? (219 << s) : max;
  // Full-range chroma spans 1 to max, as in SetColorLevels, hence max - 1.
  const double chromaRange = yccNarrow ? (224 << s) : max - 1;
  const double rgbRange = rgbNarrow ? (219 << s) : max;
  const double gY = rgbRange / yRange;
  const double gC = rgbRange / chromaRange;
  const double* weights = kLumaWeights[ValidId(colorimetry) ? colorimetry : 0];
  const double kb = weights[0];
  const double kr = weights[1];
  // Ids with zero weights get kg = 1, so the divisions below stay defined and green equals scaled
  // luma.
  const double kg = 1 - kb - kr;
  const double rows[9] = {gY, 0, 2 * (1 - kr) * gC,
                          gY, -2 * kb * (1 - kb) / kg * gC, -2 * kr * (1 - kr) / kg * gC,
                          gY, 2 * (1 - kb) * gC, 0};
  std::copy(rows, rows + 9, out);
}

void ColorToRgbMatrix(ColorMatrix* out, int colorimetry, int bits, bool yccNarrow, bool rgbNarrow) {
  // These ids have no luma weights; their matrices are stored in the forward direction and
  // inverted here. Bit depth and ranges play no part in the result.
  if (colorimetry == 4 || colorimetry == 9) {
    double forward[9];
    // Matrix2D wraps a non-const array, so the constant table is copied first.
    std::memcpy(forward, colorimetry == 4 ? kIctcpFromLms : kIptFromLms, sizeof(forward));
    Matrix2D inverse = Matrix2D::Inverse(Matrix2D(3, 3, forward));
    inverse.CopyTo(out->m);
    // The offsets mean nothing to these matrices; they are set so that no caller reads garbage.
    out->yOffset = out->rgbOffset = out->chromaOffset = 0;
    return;
  }
  YccToRgbGains(colorimetry, bits, yccNarrow, rgbNarrow, out->m);
  ColorLevels ycc{};
  ColorLevels rgb{};
  SetColorLevels(&ycc, bits, yccNarrow);
  SetColorLevels(&rgb, bits, rgbNarrow);
  out->yOffset = ycc.lumaMin;
  out->rgbOffset = rgb.rgbMin;
  // The midpoint is the code for zero chroma: at 8 bits (16 + 240) / 2 and (1 + 255) / 2 both give
  // 128.
  out->chromaOffset = (ycc.chromaMin + ycc.chromaMax) / 2;
}

void PrintColorMatrix(const char* name, const ColorMatrix& matrix) {
  LogPrint(kLogLevel, LogTimer(), kTag, "%s %ix%i", name, 3, 3);
  PrintMatrixRows(matrix.m, 3, 3, "%.5f", 0);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// rowStep counts doubles between row starts, and 0 means rows follow each other directly. A step
// of 4 with 3 columns prints the left part of a matrix four wide. elementFormat must consume
// exactly one double. Rows too long for the buffer are cut short.
void PrintMatrixRows(const double* data, int cols, int rows, const char* elementFormat, int rowStep) {
  const int step = rowStep != 0 ? rowStep : cols;
  for (int r = 0; r < rows; ++r) {
    char line[1024];
    size_t used = static_cast<size_t>(std::max(0, std::snprintf(line, sizeof(line), "[%2i] :", r)));
    const double* row = data + static_cast<ptrdiff_t>(r) * step;
    for (int c = 0; c < cols && used < sizeof(line) - 1; ++c) {
      line[used++] = ' ';
      line[used] = '\0';
      const int n = std::snprintf(line + used, sizeof(line) - used, elementFormat, row[c]);
      if (n < 0) break;
      // snprintf returns the length it wanted, not what it wrote, so the sum is capped to stay
      // inside the buffer.
      used = std::min(sizeof(line) - 1, used + static_cast<size_t>(n));
    }
    line[std::min(used, sizeof(line) - 1)] = '\0';
    LogPrint(kLogLevel, LogTimer(), kTag, "%s", line);
  }
}
#pragma GCC diagnostic pop

// Takes linear as a fraction of the curve's peak, not as an absolute luminance.
double PqEncode(double linear) {
  const double p = std::pow(linear, kPqM1);
  return std::pow((kPqC1 + kPqC2 * p) / (1 + kPqC3 * p), kPqM2);
}

double PqDecode(double encoded) {
  const double p = std::pow(encoded, 1 / kPqM2);
  // Below this point the curve would need a root of a negative number. The negated test also
  // catches the NaN that pow yields for a negative input, so both return 0.
  if (!(p > kPqC1)) return 0;
  return std::pow((p - kPqC1) / (kPqC2 - kPqC3 * p), 1 / kPqM1);
}

double PqDecodeCode(int code, int codeMax, double scale) { return DecodeCode(PqDecode, code, codeMax, scale); }
int PqEncodeCode(int codeMax, double value, double valueMax) { return EncodeCode(PqEncode, codeMax, value, valueMax); }

// The two pieces meet at the threshold: 4.5 x 0.01805 is 0.08124, where the inverse switches.
// Negative input stays on the linear piece and never reaches pow.
double Bt709Oetf(double linear) {
  if (linear < 0.018053968510807) return 4.5 * linear;
  return 1.09929682680944 * std::pow(linear, 0.45) - 0.09929682680944;
}

double Bt709InverseOetf(double encoded) {
  if (encoded < 0.08124285829863151) return encoded / 4.5;
  return std::pow((encoded + 0.09929682680944) / 1.09929682680944, 1 / 0.45);
}

double Bt709DecodeCode(int code, int codeMax, double scale) {
  return DecodeCode(Bt709InverseOetf, code, codeMax, scale);
}
int Bt709EncodeCode(int codeMax, double value, double valueMax) {
  return EncodeCode(Bt709Oetf, codeMax, value, valueMax);
}

// The switch point matches SrgbDecode: 12.92 x 0.0031308 = 0.040449936. Changing one threshold
// alone would break the round trip.
double SrgbEncode(double linear) {
  if (linear <= 0.0031308) return 12.92 * linear;
  return 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

double SrgbDecode(double encoded) {
  if (encoded <= 0.040449936) return encoded / 12.92;
  return std::pow((encoded + 0.055) / 1.055, 2.4);
}

double SrgbDecodeCode(int code, int codeMax, double scale) { return DecodeCode(SrgbDecode, code, codeMax, scale); }
int SrgbEncodeCode(int codeMax, double value, double valueMax) {
  return EncodeCode(SrgbEncode, codeMax, value, valueMax);
}

double GammaEncode(double x, double gamma) { return std::pow(x, 1 / gamma); }
double PowerOf(double x, double power) { return std::pow(x, power); }

// Unlike the PQ, BT.709 and sRGB versions, the pure power decoders clamp the code first, since a
// negative base with a fractional exponent gives NaN.
double Gamma24DecodeCode(int code, int codeMax, double scale) {
  return DecodeCode([](double x) { return std::pow(x, 2.4); }, ClampedCode(code, codeMax), codeMax, scale);
}
double Gamma22DecodeCode(int code, int codeMax, double scale) {
  return DecodeCode([](double x) { return std::pow(x, 2.2); }, ClampedCode(code, codeMax), codeMax, scale);
}
int Gamma24EncodeCode(int codeMax, double value, double valueMax) {
  return EncodeCode([](double x) { return std::pow(x, 1 / 2.4); }, codeMax, value, valueMax);
}
int Gamma22EncodeCode(int codeMax, double value, double valueMax) {
  return EncodeCode([](double x) { return std::pow(x, 1 / 2.2); }, codeMax, value, valueMax);
}

// ---- Matrix2D ----

Matrix2D::Matrix2D(int newRows, int newCols) { Resize(newRows, newCols); }

// Wraps the caller's array without copying, so writes to the matrix land in that array, and it
// must outlive the matrix.
Matrix2D::Matrix2D(int newRows, int newCols, double* outside) : data(outside) {
  if (newRows > 0 && newCols > 0 && outside != nullptr) {
    rows = newRows;
    cols = newCols;
  }
}

// Copies the elements even when other wraps outside data, so the new matrix does not depend on
// that array.
Matrix2D::Matrix2D(const Matrix2D& other) { Assign(other.rows, other.cols, other.data); }

Matrix2D& Matrix2D::operator=(const Matrix2D& other) {
  if (this != &other) {
    if (other.data == data) {
      // Two wrappers of the same outside data: this one takes its own copy.
      Matrix2D copy(other);
      *this = copy;
    } else {
      Assign(other.rows, other.cols, other.data);
    }
  }
  return *this;
}

Matrix2D::~Matrix2D() { Release(); }

// Deletes only owned storage; a wrapped array is just let go. Rows and cols stay as they were, so
// the caller has to set them afterwards.
void Matrix2D::Release() {
  if (data != nullptr && capacity != 0) delete[] data;
  data = nullptr;
  capacity = 0;
}

// Gives the storage back, whereas Resize(0, 0) keeps owned storage for later use.
void Matrix2D::Clear() {
  Release();
  rows = cols = 0;
}

// Any size that is not positive makes the matrix empty. Storage is replaced only when the new size
// does not fit. A wrapper that has to grow moves to owned storage and stops writing to the outside
// array.
void Matrix2D::Resize(int newRows, int newCols) {
  if (newRows <= 0 || newCols <= 0) newRows = newCols = 0;
  const int64_t wanted = int64_t{newRows} * newCols;
  // Wrapped data holds exactly the current elements; owned storage holds capacity.
  const int64_t room = capacity != 0 ? capacity : (data != nullptr ? Count() : 0);
  if (wanted > room) {
    double* grown = new double[static_cast<size_t>(wanted)];
    // Elements are kept in storage order, not by position: growing a 2x2 of 1, 2, 3, 4 to 3x3
    // gives a first row of 1, 2, 3 and puts 4 at the start of the second. The remaining elements
    // are uninitialised.
    const int64_t kept = std::min<int64_t>(Count(), wanted);
    if (data != nullptr && kept > 0) std::copy(data, data + kept, grown);
    Release();
    data = grown;
    capacity = static_cast<int32_t>(wanted);
  }
  rows = newRows;
  cols = newCols;
}

// Present storage is reused when it is large enough, so assigning to a wrapper writes through to
// the outside array.
void Matrix2D::Assign(int newRows, int newCols, const double* values) {
  Resize(newRows, newCols);
  if (Count() > 0) std::copy(values, values + Count(), data);
}

void Matrix2D::AssignFloat(int newRows, int newCols, const float* values) {
  Resize(newRows, newCols);
  for (int i = 0; i < Count(); ++i) data[i] = values[i];
}

// The fill is needed because Resize keeps old values and leaves new ones unset.
void Matrix2D::SetZero(int newRows, int newCols) {
  Resize(newRows, newCols);
  std::fill(data, data + Count(), 0.0);
}

void Matrix2D::SetIdentity(int n) {
  SetZero(n, n);
  for (int i = 0; i < rows; ++i) At(i, i) = 1;
}

// The caller provides room for Count() doubles, written row by row.
int Matrix2D::CopyTo(double* values) const {
  std::copy(data, data + Count(), values);
  return Count();
}

int Matrix2D::CopyToFloat(float* values) const {
  for (int i = 0; i < Count(); ++i) values[i] = static_cast<float>(data[i]);
  return Count();
}

// Builds the product in a matrix of its own, so out may be a or b, as MultiplyBy relies on. When
// the inner sizes differ it returns false and leaves out untouched.
bool Matrix2D::Multiply(Matrix2D& out, const Matrix2D& a, const Matrix2D& b) {
  if (a.cols != b.rows) return false;
  Matrix2D product(a.rows, b.cols);
  for (int i = 0; i < product.rows; ++i) {
    for (int j = 0; j < product.cols; ++j) {
      double sum = 0;
      for (int k = 0; k < a.cols; ++k) sum = std::fma(a.At(i, k), b.At(k, j), sum);
      product.At(i, j) = sum;
    }
  }
  out.Assign(product.rows, product.cols, product.data);
  return true;
}

// A size mismatch leaves this matrix empty, and that is the only sign the caller gets.
void Matrix2D::MultiplyBy(const Matrix2D& b) {
  if (!Multiply(*this, *this, b)) Resize(0, 0);
}

Matrix2D Matrix2D::Product(const Matrix2D& a, const Matrix2D& b) {
  Matrix2D out;
  Multiply(out, a, b);
  return out;
}

// Expands along the first row and recurses on the smaller matrices, so the cost grows factorially
// with size. For 1, 2 / 3, 4 it computes 1 x 4 - 2 x 3 = -2. Empty and non-square matrices give 0,
// which Inverse treats as not invertible.
double Matrix2D::Determinant() const {
  if (rows != cols || rows == 0) return 0;
  if (rows == 1) return data[0];
  double sum = 0;
  for (int j = 0; j < cols; ++j) {
    const double term = At(0, j) * Minor(*this, 0, j).Determinant();
    sum += (j % 2 == 0) ? term : -term;
  }
  return sum;
}

// Returns m without the given row and column, not the determinant of that part.
Matrix2D Matrix2D::Minor(const Matrix2D& m, int row, int col) {
  if (row < 0 || row >= m.rows || col < 0 || col >= m.cols) return Matrix2D();
  Matrix2D out(m.rows - 1, m.cols - 1);
  int index = 0;
  for (int i = 0; i < m.rows && out.Count() > 0; ++i) {
    if (i == row) continue;
    for (int j = 0; j < m.cols; ++j) {
      if (j != col) out.data[index++] = m.At(i, j);
    }
  }
  return out;
}

Matrix2D Matrix2D::Inverse(const Matrix2D& m) {
  const int n = m.rows;
  Matrix2D out;
  out.SetZero(n, n);
  const double det = m.Determinant();
  // Zero, subnormal, infinite and NaN determinants, or ones whose reciprocal is such a value, give
  // an n by n zero matrix in place of an inverse.
  if (!std::isnormal(det) || !std::isnormal(1 / det)) return out;
  // A 1x1 matrix has an empty minor with determinant 0, so the general loop would return 0 for it.
  if (n == 1) {
    out.data[0] = 1 / det;
    return out;
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double cofactor = Minor(m, i, j).Determinant();
      // The swapped indices transpose the cofactors. For 1, 2 / 3, 4 the cofactor at row 0, column
      // 1 is 3, and -3 / -2 = 1.5 goes to row 1, column 0.
      out.At(j, i) = ((i + j) % 2 == 0 ? cofactor : -cofactor) / det;
    }
  }
  return out;
}

void Matrix2D::Transpose() {
  if (rows == cols) {
    for (int i = 0; i < rows; ++i) {
      // Starting at i + 1 swaps each pair once; going over the full row would swap it back.
      for (int j = i + 1; j < cols; ++j) std::swap(At(i, j), At(j, i));
    }
    return;
  }
  Matrix2D transposed(cols, rows);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) transposed.At(j, i) = At(i, j);
  }
  Assign(transposed.rows, transposed.cols, transposed.data);
}

// Takes a row or a column vector. Any other shape gives a zero matrix with the larger of its two
// dimensions.
Matrix2D Matrix2D::Diagonal(const Matrix2D& v) {
  const int n = std::max(v.rows, v.cols);
  Matrix2D out;
  out.SetZero(n, n);
  if (v.rows == 1 || v.cols == 1) {
    for (int i = 0; i < n; ++i) out.At(i, i) = v.data[i];
  }
  return out;
}

void Matrix2D::Scale(double x) {
  for (int i = 0; i < Count(); ++i) data[i] *= x;
}

void Matrix2D::Divide(double x) {
  for (int i = 0; i < Count(); ++i) data[i] /= x;
}

Matrix2D Matrix2D::Scaled(const Matrix2D& m, double x) {
  Matrix2D out(m);
  out.Scale(x);
  return out;
}

Matrix2D Matrix2D::Divided(const Matrix2D& m, double x) {
  Matrix2D out(m);
  out.Divide(x);
  return out;
}

// Works on the overlap of both matrices: adding a 2x2 to a 3x3 changes the upper left four
// elements and keeps the size.
template <typename Op>
void Matrix2D::Combine(const Matrix2D& b, Op op) {
  for (int i = 0; i < std::min(rows, b.rows); ++i) {
    for (int j = 0; j < std::min(cols, b.cols); ++j) At(i, j) = op(At(i, j), b.At(i, j));
  }
}

void Matrix2D::Add(const Matrix2D& b) { Combine(b, [](double x, double y) { return x + y; }); }
void Matrix2D::Subtract(const Matrix2D& b) { Combine(b, [](double x, double y) { return x - y; }); }

Matrix2D Matrix2D::Sum(const Matrix2D& a, const Matrix2D& b) {
  Matrix2D out(a);
  out.Add(b);
  return out;
}

Matrix2D Matrix2D::Difference(const Matrix2D& a, const Matrix2D& b) {
  Matrix2D out(a);
  out.Subtract(b);
  return out;
}

double Matrix2D::MaxAbsDiff(const Matrix2D& a, const Matrix2D& b) {
  // Different shapes count as infinitely far apart, so a comparison with a finite tolerance fails.
  if (a.rows != b.rows || a.cols != b.cols) return std::numeric_limits<double>::infinity();
  double largest = 0;
  for (int i = 0; i < a.Count(); ++i) largest = std::max(largest, std::fabs(a.data[i] - b.data[i]));
  return largest;
}

// The heading is logged under kMatrixTag, but the rows come out under kTag through
// PrintMatrixRows, which matters when filtering the log by tag.
void Matrix2D::Print(const char* name) const {
  LogPrint(kLogLevel, LogTimer(), kMatrixTag, "%s %ix%i", name, int(rows), int(cols));
  PrintMatrixRows(data, cols, rows, "%.5f", 0);
}
