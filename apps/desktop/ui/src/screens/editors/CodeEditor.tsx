import { javascript } from "@codemirror/lang-javascript";
import { json } from "@codemirror/lang-json";
import { type Diagnostic, linter } from "@codemirror/lint";
import { type Extension, Prec } from "@codemirror/state";
import { keymap } from "@codemirror/view";
import CodeMirror from "@uiw/react-codemirror";
import { useMemo } from "react";
import { emitAppEvent } from "../../lib/appEvents";
import type { LintSource } from "../../lib/body";
import { useResolvedTheme } from "../../stores/theme";

/**
 * Mod-Enter sends and Mod-s saves from inside any editor. At the highest precedence, so they win
 * over the editor's own bindings and never type into the document.
 */
export const editorShortcuts: Extension = Prec.highest(
  keymap.of([
    {
      key: "Mod-Enter",
      run: () => {
        emitAppEvent("send");
        return true;
      },
    },
    {
      key: "Mod-s",
      run: () => {
        emitAppEvent("save");
        return true;
      },
    },
  ]),
);

function lintExtension(lint: LintSource): Extension {
  return linter(
    (view) => {
      const text = view.state.doc.toString();
      return lint(text).map(
        (mark): Diagnostic => ({
          from: Math.min(mark.from, text.length),
          to: Math.min(Math.max(mark.to, mark.from), text.length),
          severity: "error",
          message: mark.message,
        }),
      );
    },
    { delay: 250 },
  );
}

export interface CodeEditorProps {
  /** Accessible name of the editor. */
  label: string;
  value: string;
  onChange?: (value: string) => void;
  /** "javascript", "json", or anything else for plain text. */
  language?: string;
  readOnly?: boolean;
  height?: string;
  /** Takes the whole height of its container. */
  fill?: boolean;
  lint?: LintSource;
}

const basicSetup = { lineNumbers: true, foldGutter: false };

export function CodeEditor({ label, value, onChange, language, readOnly = false, height = "200px", fill = false, lint }: CodeEditorProps) {
  const theme = useResolvedTheme();
  const extensions = useMemo(() => {
    const list: Extension[] = [editorShortcuts];
    if (language === "javascript") list.push(javascript());
    else if (language === "json") list.push(json());
    if (lint) list.push(lintExtension(lint));
    return list;
  }, [language, lint]);

  return (
    <div className={fill ? "code-editor code-editor-fill" : "code-editor"}>
      <CodeMirror
        value={value}
        onChange={onChange ? (text) => onChange(text) : undefined}
        extensions={extensions}
        basicSetup={basicSetup}
        theme={theme}
        readOnly={readOnly}
        height={fill ? "100%" : height}
        aria-label={label}
        // The content element is what screen readers and tests address.
        onCreateEditor={(view) => view.contentDOM.setAttribute("aria-label", label)}
      />
    </div>
  );
}
