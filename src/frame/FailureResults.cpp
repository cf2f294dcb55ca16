/*
 * Defines the failure texts as static arrays, so returned pointers stay valid.
 */
#include "FailureResults.h"

const char kEmptyTextResult[1] = "";

const char kGeneralErrorDocument[] = "{\n\"Status\":\"GeneralError\"\n}";
