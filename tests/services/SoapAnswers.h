#pragma once
// Web service answers built for the codec's tests and its benchmark.

#include <string>

// An answer with ACount attributes on the envelope (the prefix the items use declared last among
// them) and ACount array items of ANamespace; one more item redeclares the prefix to another
// namespace, so it is no item of the answer.
inline std::string ManyAttributesAndItems(int ACount, const std::string& ANamespace) {
  std::string answer =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"";
  for (int i = 0; i < ACount; ++i) answer += " a" + std::to_string(i) + "=\"\"";
  answer +=
      " xmlns:p=\"" + ANamespace + "\"><s:Body><p:GetProductVersionsResponse><p:GetProductVersionsResult>";
  answer += "<p:Product><p:ProductID>7</p:ProductID></p:Product>";
  answer += "<p:Product xmlns:p=\"urn:other\"><p:ProductID>8</p:ProductID></p:Product>";
  for (int i = 1; i < ACount; ++i) answer += "<p:Product/>";
  answer += "</p:GetProductVersionsResult></p:GetProductVersionsResponse></s:Body></s:Envelope>";
  return answer;
}
