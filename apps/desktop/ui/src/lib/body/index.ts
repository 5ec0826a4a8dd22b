export { beautifyBody, bodyStatus, checkBody, languageLabels, lintSource, positionText } from "./body";
export type { BodyStatus, CheckedLanguage, LintMark, LintSource } from "./body";
export { checkJavaScript } from "./javascript";
export {
  checkJson,
  scanJsonLiteral,
  scanJsonNumber,
  scanJsonString,
  scanJsonWhitespace,
} from "./json";
export type { CheckJsonOptions } from "./json";
export {
  buildXmlTree,
  checkHtml,
  checkXml,
  htmlOptionalCloseElements,
  htmlRawTextElements,
  htmlVoidElements,
  printXmlNode,
  tokenizeMarkup,
} from "./markup";
export type { MarkupMode, MarkupToken, TokenizeResult, XmlElement, XmlNode, XmlTree } from "./markup";
export type { FormatResult, Problem } from "./types";
export { maskVariables, variableSpanEnd, withPlaceholders } from "./variables";
