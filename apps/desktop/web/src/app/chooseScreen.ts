import type { AccountStatus, Project, RuntimeStatus } from '../lib/types';

export type Screen = 'sign-in' | 'setup' | 'connect' | 'workspace' | 'onboarding' | 'home';

export interface ScreenInputs {
  account: AccountStatus;
  runtime: RuntimeStatus | null;
  projects: Project[];
  openProject: Project | null;
  connecting: boolean;
  newProject: boolean;
}

// The first screen whose rule matches.
export function chooseScreen(s: ScreenInputs): Screen {
  if (!s.account.signedIn) return 'sign-in';
  if (s.projects.length > 0 && s.runtime && !s.runtime.ready && s.runtime.supported) return 'setup';
  if (s.openProject && s.connecting) return 'connect';
  if (s.openProject) return 'workspace';
  if (s.projects.length === 0 || s.newProject) return 'onboarding';
  return 'home';
}

// The workspace is rebuilt from scratch when the project's store changes.
export function workspaceKey(project: Project): string {
  return `${project.id}:${project.storeDomain ?? ''}`;
}

// A finished onboarding: one entry per folder, the new project last.
export function withNewProject(projects: Project[], project: Project): Project[] {
  return [...projects.filter((p) => p.path !== project.path), project];
}
