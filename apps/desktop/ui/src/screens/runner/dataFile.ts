// Reading a chosen data file (CSV, or JSON by its name) into rows through the native parser.
import * as commands from "../../lib/commands";
import { dataFormatOf } from "./runnerRules";

export async function loadDataFile(file: File): Promise<Record<string, string>[]> {
  return commands.parseRunData(await file.text(), dataFormatOf(file.name));
}
