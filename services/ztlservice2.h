#pragma once
// The description of the maker's web service (port type ServiceSoap): its operations with their
// request and response elements and the complex types they carry, in wire order.

#include "services/SoapCodec.h"

inline constexpr char IID_ServiceSoap[] = "{3DB2EDC3-1E1E-0B86-5ECF-9B5B524D5444}";

// The service page below the configured endpoint.
inline constexpr char kServicePage[] = "service.asmx";

// The record, built once on first use.
const soap::TServiceDef& ServiceSoapDescription();

// The older generation the update checker speaks: port type ZTLService2Soap on its own page and
// namespace, the same operations without LogAnalyticEvent, LogClientError and test.
inline constexpr char kService2Page[] = "ztlservice2.asmx";
const soap::TServiceDef& ZTLService2SoapDescription();
