import { type MouseEvent, useEffect, useRef, useState } from "react";
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import { useAction } from "../../lib/useAction";
import { externalLinkTarget } from "./markdownLinks";
import { TabStrip } from "./TabStrip";

type Mode = "edit" | "preview";

const modes = [
  { id: "edit", label: "Edit" },
  { id: "preview", label: "Preview" },
];

const renderDelayMs = 300;

export interface MarkdownEditorProps {
  label: string;
  value: string;
  onChange?: (value: string) => void;
  readOnly?: boolean;
}

/** Markdown text with a preview rendered by the native side. */
export function MarkdownEditor({ label, value, onChange, readOnly = false }: MarkdownEditorProps) {
  const [mode, setMode] = useState<Mode>("edit");
  const [html, setHtml] = useState("");
  const [error, setError] = useState<string | null>(null);
  const calls = useRef(0);
  const opening = useAction();
  const previewShown = readOnly || mode === "preview";
  const blank = value.trim() === "";

  useEffect(() => {
    if (!previewShown || blank) return;
    const timer = setTimeout(() => {
      // Only the latest call's answer is kept.
      const call = ++calls.current;
      commands.renderMarkdown(value).then(
        (answer) => {
          if (call !== calls.current) return;
          setHtml(answer);
          setError(null);
        },
        (failure: unknown) => {
          if (call === calls.current) setError(errorMessage(failure));
        },
      );
    }, renderDelayMs);
    return () => clearTimeout(timer);
  }, [previewShown, blank, value]);

  const onPreviewClick = (event: MouseEvent<HTMLDivElement>) => {
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link) return;
    event.preventDefault();
    const url = externalLinkTarget(link.getAttribute("href"));
    if (url !== null) opening.run(() => commands.openExternal(url));
  };

  const preview = (
    <div className="md-preview">
      {blank ? (
        <p className="md-muted">Nothing written yet.</p>
      ) : error !== null ? (
        <p role="alert">{error}</p>
      ) : (
        // The native renderer escapes raw HTML and neutralises unsafe link targets.
        <div className="md-rendered" onClick={onPreviewClick} dangerouslySetInnerHTML={{ __html: html }} />
      )}
      {opening.error !== null && <p role="alert">{opening.error}</p>}
    </div>
  );

  if (readOnly) return <div className="md-editor">{preview}</div>;

  return (
    <div className="md-editor">
      <TabStrip label={`${label} mode`} tabs={modes} selected={mode} onSelect={(id) => setMode(id as Mode)}>
        {mode === "edit" ? (
          <textarea
            className="md-input"
            aria-label={label}
            rows={12}
            placeholder="Write Markdown: # headings, **bold**, lists, `code`, tables…"
            value={value}
            onChange={(event) => onChange?.(event.target.value)}
          />
        ) : (
          preview
        )}
      </TabStrip>
    </div>
  );
}
