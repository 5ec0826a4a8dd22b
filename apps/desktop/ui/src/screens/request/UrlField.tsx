import { useLayoutEffect, useRef } from "react";
import { urlSegments } from "./requestRules";

export interface UrlFieldProps {
  value: string;
  onChange: (url: string) => void;
  known: ReadonlySet<string>;
  readOnly: boolean;
}

/**
 * The URL input, drawn transparent over an overlay that repeats its text with every "{{name}}"
 * marked as known or missing. The overlay scrolls with the input.
 */
export function UrlField({ value, onChange, known, readOnly }: UrlFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const overlay = useRef<HTMLDivElement>(null);
  const follow = () => {
    if (input.current && overlay.current) overlay.current.scrollLeft = input.current.scrollLeft;
  };
  // After every change of the text, once the input has scrolled to its caret.
  useLayoutEffect(follow, [value]);

  return (
    <div className="url-field">
      <div className="url-field-overlay" aria-hidden="true" ref={overlay}>
        {urlSegments(value, known).map((segment, i) =>
          segment.kind === "text" ? (
            <span key={i}>{segment.text}</span>
          ) : (
            <mark key={i} data-state={segment.state} title={segment.state === "missing" ? `No variable named ${segment.name}` : undefined}>
              {segment.text}
            </mark>
          ),
        )}
        {/* Room for the caret after the last character, as the input keeps it. */}
        <span> </span>
      </div>
      <input
        ref={input}
        className="url-field-input"
        aria-label="URL"
        placeholder="{{baseUrl}}/path"
        spellCheck={false}
        autoComplete="off"
        autoCapitalize="off"
        readOnly={readOnly}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onScroll={follow}
        onKeyUp={follow}
        onSelect={follow}
      />
    </div>
  );
}
