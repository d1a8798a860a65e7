#ifndef KORVATH_PRODUCTIZATION_PRODUCTCODE_H
#define KORVATH_PRODUCTIZATION_PRODUCTCODE_H

// A product's number as carried in tagProductCode. Other values pass through unchanged, so
// the type is int-wide.
enum ProductCode : int {
  kQDRID = 10,
  kQDTID = 20,
  kPRKID = 42,
  kPRLID = 45,
  kTVEID = 55,
  kTVFID = 57,
  kTVGID = 100
};

#endif  // KORVATH_PRODUCTIZATION_PRODUCTCODE_H
