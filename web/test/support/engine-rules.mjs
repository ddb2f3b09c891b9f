// A small threat catalogue and a maker of rules for it, for the engine's own tests.

const threat = (id, riskLevel, riskScore, sources = []) => ({
  id,
  category: "C",
  threat: `T${id}`,
  response: "R",
  riskLevel,
  riskScore,
  sources,
});

export const CATALOGUE = {
  sources: { A: "https://a.example/", B: "https://b.example/" },
  threats: [
    threat(1, "Critical", 20, ["A", "Z", "B"]),
    threat(2, "High", 16),
    threat(3, "High", 12),
    threat(4, "High", 12),
    threat(50, "High", 12),
    threat(5, "Medium", 9),
    threat(6, "Low", 4),
  ],
};

export const det = (detectorId, threatId, stages, patterns, extra = {}) => ({
  detectorId,
  threatId,
  ...(Array.isArray(stages) ? { stages } : { stage: stages }),
  hint: `hint of ${detectorId}`,
  patterns,
  ...extra,
});
