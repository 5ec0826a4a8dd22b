import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { setPlatformMark } from "./lib/platform";
import { Workbench } from "./screens/workbench/Workbench";
import { applyThemeAttribute, useThemeStore } from "./stores/theme";
import "./styles.css";

applyThemeAttribute(useThemeStore.getState().preference);
setPlatformMark();

const root = document.getElementById("root");
if (!root) throw new Error("index.html is missing the #root element");
createRoot(root).render(
  <StrictMode>
    <Workbench />
  </StrictMode>,
);
