import type { Example, Folder, Item, Project, RequestItem } from "../lib/model";

export function request(id: string, name = id, extra: Partial<RequestItem> = {}): RequestItem {
  return {
    type: "request",
    id,
    name,
    description: "",
    method: "GET",
    url: "",
    headers: [],
    body: { mode: "none" },
    auth: { type: "inherit" },
    scripts: { preRequest: "", test: "" },
    examples: [],
    tlsVerification: "inherit",
    ...extra,
  };
}

export function folder(id: string, items: Item[] = [], name = id): Folder {
  return {
    type: "folder",
    id,
    name,
    description: "",
    auth: { type: "inherit" },
    scripts: { preRequest: "", test: "" },
    items,
  };
}

export function project(id: string, items: Item[] = [], name = id): Project {
  return { id, name, description: "", variables: [], auth: { type: "inherit" }, scripts: { preRequest: "", test: "" }, items };
}

export function example(id: string, name = id): Example {
  return { id, name, request: request(`${id}-req`), status: 200, headers: [], body: "{}", savedAt: "2026-01-01T00:00:00Z" };
}

/** The shape of a tree as nested ids: "f1[r1,f2[r2]]". */
export function shape(items: Item[]): string {
  return items.map((item) => (item.type === "folder" ? `${item.id}[${shape(item.items)}]` : item.id)).join(",");
}
