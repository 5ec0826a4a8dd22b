// What the team screens show: one workspace's members, the people who may be added, and the
// invitations. Each read keeps only its latest answer; a failure goes to the screen that asked.
import { create } from "zustand";
import * as commands from "../lib/commands";
import type { Invite, Member, UserInfo } from "../lib/model";
import { latestRead } from "./latest";

export interface TeamData {
  /** The workspace whose members are held. */
  workspaceId: string | null;
  members: Member[];
  users: UserInfo[];
  invites: Invite[];
}

export interface TeamState extends TeamData {
  loadMembers(workspaceId: string): Promise<void>;
  loadUsers(): Promise<void>;
  loadInvites(): Promise<void>;
}

export const initialTeamData: TeamData = { workspaceId: null, members: [], users: [], invites: [] };

const members = latestRead();
const users = latestRead();
const invites = latestRead();

export const useTeamStore = create<TeamState>()((set, get) => ({
  ...initialTeamData,

  async loadMembers(workspaceId) {
    // Another workspace's members never show under this one's name, not even while loading.
    if (get().workspaceId !== workspaceId) set({ workspaceId, members: [] });
    await members(commands.listMembers(workspaceId), (answer) => {
      if (get().workspaceId === workspaceId) set({ members: answer });
    });
  },

  async loadUsers() {
    await users(commands.listUsers(), (answer) => set({ users: answer }));
  },

  async loadInvites() {
    await invites(commands.listInvites(), (answer) => set({ invites: answer }));
  },
}));

const noMembers: Member[] = [];

/** The members of a workspace, or none while another workspace's are held. */
export function useMembers(workspaceId: string): Member[] {
  return useTeamStore((state) => (state.workspaceId === workspaceId ? state.members : noMembers));
}
