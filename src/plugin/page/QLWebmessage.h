#ifndef PLUGIN_QLWEBMESSAGE_H
#define PLUGIN_QLWEBMESSAGE_H

#include <cstddef>
#include <string>
#include <vector>

// Builds the JSON text of every event posted to the page. Each text is one
// JSON object without white space: "NC" and "ID" first, "Data" last, numbers
// as quoted decimals.
//
// Whatever the values hold, the result is valid JSON in valid UTF-8: values
// and member names are escaped, bytes that are not UTF-8 become U+FFFD, and a
// text meant to be inserted unquoted (an object or array) is inserted as is
// only when it parses as strict JSON; otherwise it arrives as a JSON string.
// A value passed "unchanged" is taken as already escaped when it is valid
// string content, and escaped otherwise.
class QLWebMessage {
 public:
  static std::string GetMessage(int nc, int id);
  static std::string GetMessage(int nc, int id, int msg);
  static std::string GetMessage(int nc, int id, std::string msg, bool checkParamQuotes);
  static std::string GetMessageWithObject(int nc, int id, std::string msg);
  // "Data" that a student or a gateway sent: an object or array is parsed and
  // written again compactly (one value per member name, the last one read;
  // members in order of their names; strings escaped); the empty text gives
  // the empty string; anything else, or anything nested deeper than 256
  // arrays and objects, arrives as a JSON string.
  static std::string GetMessageWithReceivedObject(int nc, int id, const std::string& msg);
  // The same, or the empty text when "Data" as written would take more than maxDataBytes.
  static std::string GetMessageWithReceivedObject(int nc, int id, const std::string& msg, size_t maxDataBytes);
  static std::string GetMessage(int nc, int id, const std::string& msg, const std::string& param,
                                const std::string& paramVal, bool asObject,
                                bool checkQuoteParams);
  static std::string GetMessage(int nc, int id, const std::string& msg, const std::string& param,
                                int paramVal, bool asObject, bool checkParamQuotes);
  static std::string GetMessage(int nc, int id, const std::string& msg,
                                const std::string& param1, const std::string& paramVal1,
                                const std::string& param2, const std::string& paramVal2,
                                bool asObject, bool checkParamQuotes);
  static std::string GetMessage(int nc, int id, const std::string& msg,
                                const std::string& param1, int paramVal1,
                                const std::string& param2, int paramVal2, bool asObject,
                                bool checkQuotes);

  // The thumbnail events: {"NC":..,"ID":..,"width":..,"height":..,"Data":"<Base64>"} and
  // {"NC":..,"ID":..,"Data":"<Base64>"}, the image's Base64 written straight into the
  // text (it holds nothing to escape). Empty when the text cannot be made.
  static std::string GetImageMessage(int nc, int id, int width, int height, const unsigned char* image,
                                     size_t length);
  static std::string GetImageMessage(int nc, int id, const unsigned char* image, size_t length);

  // Object texts: {"name":"value",...} with every value escaped.
  static std::string CreateSubMessage(const std::string& param1, const std::string& paramVal1);
  static std::string CreateSubMessage(const std::string& param1, const std::string& paramVal1,
                                      const std::string& param2, const std::string& paramVal2);
  static std::string CreateSubMessage(const std::string& param1, const std::string& paramVal1,
                                      const std::string& param2, const std::string& paramVal2,
                                      const std::string& param3, const std::string& paramVal3);
  static std::string CreateSubMessage(const std::string& param1, const std::string& paramVal1,
                                      const std::string& param2, const std::string& paramVal2,
                                      const std::string& param3, const std::string& paramVal3,
                                      const std::string& param4, const std::string& paramVal4);
  static std::string CreateSubMessage(const std::string& param1, const std::string& paramVal1,
                                      const std::string& param2, const std::string& paramVal2,
                                      const std::string& param3, const std::string& paramVal3,
                                      const std::string& param4, const std::string& paramVal4,
                                      const std::string& param5, const std::string& paramVal5);
  static std::string CreateSubMessage(const std::string* params, const std::string* paramVals,
                                      int count);
  // Pairs names and values in order up to the shorter of the two.
  static std::string CreateSubMessage(const std::vector<std::string>& params,
                                      const std::vector<std::string>& values);

  // Appends value to str as the content of a JSON string: quote, backslash
  // and the other bytes below 0x20 escaped (line feed as \n, carriage return
  // dropped), bytes that are not UTF-8 replaced by U+FFFD.
  static void CheckJSonString(std::string& str, const std::string& value);
};

#endif  // PLUGIN_QLWEBMESSAGE_H
