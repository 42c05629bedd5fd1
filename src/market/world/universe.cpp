/*
 * Builds the fixed list of instruments the demo market prices: listed stocks, funds and indexes,
 * commodity funds, crypto pairs and currency pairs, each from a constexpr table of reference
 * figures. build() turns each table's rows into Instrument records and derives what the rows lack:
 * a stock's own volatility (what remains of its total after the market and sector factors), daily
 * volumes from shares outstanding, tick sizes from price, and drift, calendar and factor loadings
 * for each class. The tables are appended in a fixed order, and each instrument then gets its
 * position as its index. universe() builds the list once, on first use, and returns that same
 * vector on every call.
 */
#include "market/world/detail/universe.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace zv::market::detail {

namespace {

// A listed company: reference price (USD), shares outstanding (billions), P/E (0: losses),
// dividend yield (percent), beta, annual volatility.
struct StockRow {
    // The text fields are string_views into literals in the constexpr table, so each row costs no
    // allocation. The sector string is copied into the Instrument unchanged, and every stock row
    // gets a sector loading of 1.0 in build().
    std::string_view symbol, name, sector, industry, exchange;
    // The row's volatility is the total annual volatility and is never stored as given. build()
    // passes it with beta to stock_idio(), and only the resulting idiosyncratic part reaches the
    // Instrument. A pe of 0 marks a loss-making company and is carried through to pe_ratio as 0.
    double price, shares_billions, pe, dividend, beta, volatility;
};

// clang-format off
constexpr StockRow stocks[] = {
    // Technology
    {"AAPL", "Apple Inc.", "Technology", "Consumer Electronics", "NASDAQ", 255, 14.9, 34, 0.4, 1.2, 0.27},
    {"MSFT", "Microsoft Corporation", "Technology", "Software - Infrastructure", "NASDAQ", 480, 7.43, 36, 0.7, 0.9, 0.24},
    {"NVDA", "NVIDIA Corporation", "Technology", "Semiconductors", "NASDAQ", 180, 24.3, 50, 0.02, 1.7, 0.50},
    {"AVGO", "Broadcom Inc.", "Technology", "Semiconductors", "NASDAQ", 340, 4.7, 70, 0.7, 1.2, 0.45},
    {"ORCL", "Oracle Corporation", "Technology", "Software - Infrastructure", "NYSE", 200, 2.8, 45, 0.9, 1.1, 0.40},
    {"CRM", "Salesforce, Inc.", "Technology", "Software - Application", "NYSE", 245, 0.96, 38, 0.7, 1.2, 0.33},
    {"ADBE", "Adobe Inc.", "Technology", "Software - Application", "NASDAQ", 340, 0.42, 21, 0, 1.2, 0.33},
    {"AMD", "Advanced Micro Devices, Inc.", "Technology", "Semiconductors", "NASDAQ", 215, 1.62, 110, 0, 1.9, 0.52},
    {"INTC", "Intel Corporation", "Technology", "Semiconductors", "NASDAQ", 38, 4.37, 0, 0, 1.1, 0.50},
    {"CSCO", "Cisco Systems, Inc.", "Technology", "Communication Equipment", "NASDAQ", 72, 3.95, 28, 2.3, 0.9, 0.22},
    {"QCOM", "QUALCOMM Incorporated", "Technology", "Semiconductors", "NASDAQ", 165, 1.08, 16, 2.1, 1.3, 0.35},
    {"TXN", "Texas Instruments Incorporated", "Technology", "Semiconductors", "NASDAQ", 170, 0.91, 31, 3.2, 1.0, 0.30},
    {"IBM", "International Business Machines Corporation", "Technology", "Information Technology Services", "NYSE", 300, 0.93, 35, 2.2, 0.7, 0.25},
    {"NOW", "ServiceNow, Inc.", "Technology", "Software - Application", "NYSE", 850, 0.21, 105, 0, 1.1, 0.36},
    {"INTU", "Intuit Inc.", "Technology", "Software - Application", "NASDAQ", 660, 0.28, 60, 0.7, 1.2, 0.30},
    {"AMAT", "Applied Materials, Inc.", "Technology", "Semiconductor Equipment & Materials", "NASDAQ", 230, 0.80, 26, 0.8, 1.5, 0.42},
    {"MU", "Micron Technology, Inc.", "Technology", "Semiconductors", "NASDAQ", 240, 1.12, 28, 0.2, 1.5, 0.50},
    {"LRCX", "Lam Research Corporation", "Technology", "Semiconductor Equipment & Materials", "NASDAQ", 150, 1.27, 33, 0.6, 1.5, 0.45},
    {"PLTR", "Palantir Technologies Inc.", "Technology", "Software - Infrastructure", "NASDAQ", 180, 2.37, 400, 0, 2.5, 0.65},
    {"SNOW", "Snowflake Inc.", "Technology", "Software - Application", "NYSE", 230, 0.34, 0, 0, 1.3, 0.50},
    {"PANW", "Palo Alto Networks, Inc.", "Technology", "Software - Infrastructure", "NASDAQ", 195, 0.66, 110, 0, 1.0, 0.35},
    {"CRWD", "CrowdStrike Holdings, Inc.", "Technology", "Software - Infrastructure", "NASDAQ", 500, 0.25, 0, 0, 1.2, 0.45},
    {"SHOP", "Shopify Inc.", "Technology", "Software - Application", "NASDAQ", 160, 1.30, 90, 0, 2.2, 0.55},
    {"SMCI", "Super Micro Computer, Inc.", "Technology", "Computer Hardware", "NASDAQ", 40, 0.60, 25, 0, 2.0, 0.80},
    {"DELL", "Dell Technologies Inc.", "Technology", "Computer Hardware", "NYSE", 130, 0.68, 19, 1.5, 1.0, 0.45},
    {"ANET", "Arista Networks, Inc.", "Technology", "Computer Hardware", "NYSE", 135, 1.26, 50, 0, 1.4, 0.45},
    {"MRVL", "Marvell Technology, Inc.", "Technology", "Semiconductors", "NASDAQ", 90, 0.86, 0, 0.3, 1.6, 0.55},
    {"ARM", "Arm Holdings plc", "Technology", "Semiconductors", "NASDAQ", 140, 1.06, 180, 0, 2.0, 0.60},
    {"ADI", "Analog Devices, Inc.", "Technology", "Semiconductors", "NASDAQ", 260, 0.49, 65, 1.5, 1.0, 0.30},
    {"UBER", "Uber Technologies, Inc.", "Technology", "Software - Application", "NYSE", 85, 2.08, 15, 0, 1.4, 0.40},
    // Communication Services
    {"GOOGL", "Alphabet Inc.", "Communication Services", "Internet Content & Information", "NASDAQ", 310, 5.8, 30, 0.3, 1.0, 0.30},
    {"GOOG", "Alphabet Inc. (Class C)", "Communication Services", "Internet Content & Information", "NASDAQ", 311, 5.5, 30, 0.3, 1.0, 0.30},
    {"META", "Meta Platforms, Inc.", "Communication Services", "Internet Content & Information", "NASDAQ", 650, 2.52, 28, 0.3, 1.2, 0.38},
    {"NFLX", "Netflix, Inc.", "Communication Services", "Entertainment", "NASDAQ", 95, 4.23, 40, 0, 1.3, 0.35},
    {"DIS", "The Walt Disney Company", "Communication Services", "Entertainment", "NYSE", 112, 1.80, 17, 0.9, 1.0, 0.28},
    {"CMCSA", "Comcast Corporation", "Communication Services", "Telecom Services", "NASDAQ", 28, 3.70, 6, 4.6, 0.9, 0.27},
    {"T", "AT&T Inc.", "Communication Services", "Telecom Services", "NYSE", 25, 7.2, 14, 4.5, 0.6, 0.22},
    {"VZ", "Verizon Communications Inc.", "Communication Services", "Telecom Services", "NYSE", 41, 4.2, 10, 6.6, 0.4, 0.20},
    {"TMUS", "T-Mobile US, Inc.", "Communication Services", "Telecom Services", "NASDAQ", 205, 1.12, 19, 1.7, 0.5, 0.24},
    {"SPOT", "Spotify Technology S.A.", "Communication Services", "Internet Content & Information", "NYSE", 580, 0.20, 70, 0, 1.3, 0.45},
    {"EA", "Electronic Arts Inc.", "Communication Services", "Electronic Gaming & Multimedia", "NASDAQ", 200, 0.25, 50, 0.4, 0.8, 0.22},
    {"RBLX", "Roblox Corporation", "Communication Services", "Electronic Gaming & Multimedia", "NYSE", 95, 0.70, 0, 0, 1.6, 0.55},
    {"SNAP", "Snap Inc.", "Communication Services", "Internet Content & Information", "NYSE", 8, 1.70, 0, 0, 1.5, 0.60},
    {"PINS", "Pinterest, Inc.", "Communication Services", "Internet Content & Information", "NYSE", 26, 0.68, 10, 0, 1.1, 0.45},
    // Consumer Cyclical
    {"AMZN", "Amazon.com, Inc.", "Consumer Cyclical", "Internet Retail", "NASDAQ", 230, 10.7, 33, 0, 1.3, 0.32},
    {"TSLA", "Tesla, Inc.", "Consumer Cyclical", "Auto Manufacturers", "NASDAQ", 440, 3.22, 250, 0, 2.3, 0.60},
    {"HD", "The Home Depot, Inc.", "Consumer Cyclical", "Home Improvement Retail", "NYSE", 350, 0.99, 24, 2.6, 1.0, 0.24},
    {"MCD", "McDonald's Corporation", "Consumer Cyclical", "Restaurants", "NYSE", 305, 0.71, 26, 2.3, 0.5, 0.18},
    {"NKE", "NIKE, Inc.", "Consumer Cyclical", "Footwear & Accessories", "NYSE", 65, 1.48, 33, 2.4, 1.2, 0.35},
    {"SBUX", "Starbucks Corporation", "Consumer Cyclical", "Restaurants", "NASDAQ", 85, 1.14, 50, 2.9, 1.0, 0.32},
    {"LOW", "Lowe's Companies, Inc.", "Consumer Cyclical", "Home Improvement Retail", "NYSE", 245, 0.56, 20, 1.9, 1.0, 0.26},
    {"BKNG", "Booking Holdings Inc.", "Consumer Cyclical", "Travel Services", "NASDAQ", 5200, 0.032, 34, 0.7, 1.2, 0.30},
    {"TJX", "The TJX Companies, Inc.", "Consumer Cyclical", "Apparel Retail", "NYSE", 150, 1.11, 33, 1.1, 0.8, 0.20},
    {"GM", "General Motors Company", "Consumer Cyclical", "Auto Manufacturers", "NYSE", 80, 0.95, 15, 0.7, 1.3, 0.35},
    {"F", "Ford Motor Company", "Consumer Cyclical", "Auto Manufacturers", "NYSE", 13, 3.98, 16, 4.6, 1.5, 0.38},
    {"ABNB", "Airbnb, Inc.", "Consumer Cyclical", "Travel Services", "NASDAQ", 125, 0.62, 30, 0, 1.2, 0.40},
    {"CMG", "Chipotle Mexican Grill, Inc.", "Consumer Cyclical", "Restaurants", "NYSE", 36, 1.34, 32, 0, 1.1, 0.35},
    {"LULU", "lululemon athletica inc.", "Consumer Cyclical", "Apparel Manufacturing", "NASDAQ", 180, 0.12, 12, 0, 1.2, 0.45},
    {"RIVN", "Rivian Automotive, Inc.", "Consumer Cyclical", "Auto Manufacturers", "NASDAQ", 16, 1.20, 0, 0, 1.9, 0.65},
    {"MAR", "Marriott International, Inc.", "Consumer Cyclical", "Lodging", "NASDAQ", 300, 0.27, 33, 0.9, 1.1, 0.26},
    {"DASH", "DoorDash, Inc.", "Consumer Cyclical", "Internet Content & Information", "NASDAQ", 220, 0.43, 120, 0, 1.6, 0.45},
    // Consumer Defensive
    {"WMT", "Walmart Inc.", "Consumer Defensive", "Discount Stores", "NASDAQ", 110, 7.97, 40, 0.9, 0.7, 0.20},
    {"COST", "Costco Wholesale Corporation", "Consumer Defensive", "Discount Stores", "NASDAQ", 900, 0.44, 50, 0.6, 0.8, 0.22},
    {"PG", "The Procter & Gamble Company", "Consumer Defensive", "Household & Personal Products", "NYSE", 148, 2.34, 22, 2.8, 0.4, 0.16},
    {"KO", "The Coca-Cola Company", "Consumer Defensive", "Beverages - Non-Alcoholic", "NYSE", 70, 4.30, 23, 2.9, 0.5, 0.15},
    {"PEP", "PepsiCo, Inc.", "Consumer Defensive", "Beverages - Non-Alcoholic", "NASDAQ", 148, 1.37, 27, 3.8, 0.5, 0.18},
    {"PM", "Philip Morris International Inc.", "Consumer Defensive", "Tobacco", "NYSE", 155, 1.56, 29, 3.6, 0.5, 0.22},
    {"MO", "Altria Group, Inc.", "Consumer Defensive", "Tobacco", "NYSE", 58, 1.68, 11, 7.2, 0.6, 0.20},
    {"MDLZ", "Mondelez International, Inc.", "Consumer Defensive", "Confectioners", "NASDAQ", 56, 1.30, 20, 3.5, 0.5, 0.20},
    {"CL", "Colgate-Palmolive Company", "Consumer Defensive", "Household & Personal Products", "NYSE", 79, 0.81, 22, 2.6, 0.4, 0.17},
    {"TGT", "Target Corporation", "Consumer Defensive", "Discount Stores", "NYSE", 95, 0.45, 11, 4.7, 0.9, 0.33},
    {"KR", "The Kroger Co.", "Consumer Defensive", "Grocery Stores", "NYSE", 65, 0.66, 17, 2.0, 0.4, 0.22},
    // Financial Services
    {"BRK-B", "Berkshire Hathaway Inc. (Class B)", "Financial Services", "Insurance - Diversified", "NYSE", 500, 2.15, 16, 0, 0.8, 0.17},
    {"JPM", "JPMorgan Chase & Co.", "Financial Services", "Banks - Diversified", "NYSE", 310, 2.75, 15, 1.9, 1.1, 0.24},
    {"V", "Visa Inc.", "Financial Services", "Credit Services", "NYSE", 340, 1.95, 32, 0.7, 0.9, 0.20},
    {"MA", "Mastercard Incorporated", "Financial Services", "Credit Services", "NYSE", 560, 0.91, 37, 0.5, 1.0, 0.21},
    {"BAC", "Bank of America Corporation", "Financial Services", "Banks - Diversified", "NYSE", 53, 7.6, 14, 2.0, 1.3, 0.28},
    {"WFC", "Wells Fargo & Company", "Financial Services", "Banks - Diversified", "NYSE", 88, 3.25, 14, 2.0, 1.2, 0.28},
    {"GS", "The Goldman Sachs Group, Inc.", "Financial Services", "Capital Markets", "NYSE", 820, 0.31, 17, 1.6, 1.3, 0.28},
    {"MS", "Morgan Stanley", "Financial Services", "Capital Markets", "NYSE", 165, 1.60, 17, 2.4, 1.3, 0.28},
    {"C", "Citigroup Inc.", "Financial Services", "Banks - Diversified", "NYSE", 105, 1.85, 14, 2.3, 1.3, 0.30},
    {"SCHW", "The Charles Schwab Corporation", "Financial Services", "Capital Markets", "NYSE", 95, 1.82, 22, 1.1, 0.9, 0.30},
    {"AXP", "American Express Company", "Financial Services", "Credit Services", "NYSE", 360, 0.70, 24, 0.9, 1.2, 0.26},
    {"BLK", "BlackRock, Inc.", "Financial Services", "Asset Management", "NYSE", 1050, 0.155, 26, 2.0, 1.2, 0.25},
    {"PYPL", "PayPal Holdings, Inc.", "Financial Services", "Credit Services", "NASDAQ", 62, 0.96, 12, 0, 1.4, 0.38},
    {"SPGI", "S&P Global Inc.", "Financial Services", "Financial Data & Stock Exchanges", "NYSE", 500, 0.30, 38, 0.8, 1.1, 0.22},
    {"CB", "Chubb Limited", "Financial Services", "Insurance - Property & Casualty", "NYSE", 300, 0.40, 13, 1.3, 0.6, 0.20},
    {"COIN", "Coinbase Global, Inc.", "Financial Services", "Financial Data & Stock Exchanges", "NASDAQ", 270, 0.26, 25, 0, 2.5, 0.70},
    {"HOOD", "Robinhood Markets, Inc.", "Financial Services", "Capital Markets", "NASDAQ", 120, 0.89, 50, 0, 2.3, 0.70},
    {"SOFI", "SoFi Technologies, Inc.", "Financial Services", "Credit Services", "NASDAQ", 28, 1.20, 60, 0, 1.8, 0.60},
    {"USB", "U.S. Bancorp", "Financial Services", "Banks - Regional", "NYSE", 52, 1.56, 12, 4.0, 1.0, 0.28},
    {"PNC", "The PNC Financial Services Group, Inc.", "Financial Services", "Banks - Regional", "NYSE", 205, 0.40, 13, 3.3, 1.1, 0.27},
    // Healthcare
    {"LLY", "Eli Lilly and Company", "Healthcare", "Drug Manufacturers - General", "NYSE", 1050, 0.90, 50, 0.6, 0.5, 0.32},
    {"UNH", "UnitedHealth Group Incorporated", "Healthcare", "Healthcare Plans", "NYSE", 330, 0.90, 17, 2.7, 0.5, 0.35},
    {"JNJ", "Johnson & Johnson", "Healthcare", "Drug Manufacturers - General", "NYSE", 205, 2.41, 19, 2.5, 0.4, 0.16},
    {"ABBV", "AbbVie Inc.", "Healthcare", "Drug Manufacturers - General", "NYSE", 225, 1.77, 100, 2.9, 0.5, 0.24},
    {"MRK", "Merck & Co., Inc.", "Healthcare", "Drug Manufacturers - General", "NYSE", 100, 2.50, 13, 3.2, 0.4, 0.24},
    {"PFE", "Pfizer Inc.", "Healthcare", "Drug Manufacturers - General", "NYSE", 25, 5.69, 14, 6.8, 0.5, 0.22},
    {"TMO", "Thermo Fisher Scientific Inc.", "Healthcare", "Diagnostics & Research", "NYSE", 580, 0.38, 33, 0.3, 0.8, 0.25},
    {"ABT", "Abbott Laboratories", "Healthcare", "Medical Devices", "NYSE", 125, 1.74, 16, 1.9, 0.7, 0.20},
    {"ISRG", "Intuitive Surgical, Inc.", "Healthcare", "Medical Instruments & Supplies", "NASDAQ", 560, 0.36, 75, 0, 1.1, 0.30},
    {"AMGN", "Amgen Inc.", "Healthcare", "Drug Manufacturers - General", "NASDAQ", 330, 0.54, 26, 2.9, 0.5, 0.22},
    {"GILD", "Gilead Sciences, Inc.", "Healthcare", "Drug Manufacturers - General", "NASDAQ", 122, 1.24, 19, 2.6, 0.4, 0.22},
    {"BMY", "Bristol-Myers Squibb Company", "Healthcare", "Drug Manufacturers - General", "NYSE", 50, 2.03, 17, 5.0, 0.4, 0.24},
    {"CVS", "CVS Health Corporation", "Healthcare", "Healthcare Plans", "NYSE", 78, 1.27, 21, 3.4, 0.6, 0.30},
    {"DHR", "Danaher Corporation", "Healthcare", "Diagnostics & Research", "NYSE", 225, 0.71, 46, 0.6, 0.8, 0.26},
    {"MRNA", "Moderna, Inc.", "Healthcare", "Biotechnology", "NASDAQ", 28, 0.39, 0, 0, 1.5, 0.60},
    {"VRTX", "Vertex Pharmaceuticals Incorporated", "Healthcare", "Biotechnology", "NASDAQ", 450, 0.26, 30, 0, 0.5, 0.25},
    // Industrials
    {"GE", "GE Aerospace", "Industrials", "Aerospace & Defense", "NYSE", 300, 1.06, 40, 0.5, 1.2, 0.30},
    {"CAT", "Caterpillar Inc.", "Industrials", "Farm & Heavy Construction Machinery", "NYSE", 580, 0.47, 30, 1.0, 1.1, 0.30},
    {"BA", "The Boeing Company", "Industrials", "Aerospace & Defense", "NYSE", 205, 0.76, 0, 0, 1.4, 0.38},
    {"HON", "Honeywell International Inc.", "Industrials", "Conglomerates", "NASDAQ", 195, 0.64, 22, 2.3, 0.9, 0.20},
    {"UPS", "United Parcel Service, Inc.", "Industrials", "Integrated Freight & Logistics", "NYSE", 98, 0.85, 15, 6.7, 1.0, 0.30},
    {"RTX", "RTX Corporation", "Industrials", "Aerospace & Defense", "NYSE", 175, 1.34, 35, 1.5, 0.7, 0.22},
    {"LMT", "Lockheed Martin Corporation", "Industrials", "Aerospace & Defense", "NYSE", 470, 0.23, 26, 2.8, 0.4, 0.22},
    {"DE", "Deere & Company", "Industrials", "Farm & Heavy Construction Machinery", "NYSE", 470, 0.27, 25, 1.4, 0.9, 0.25},
    {"UNP", "Union Pacific Corporation", "Industrials", "Railroads", "NYSE", 230, 0.59, 20, 2.4, 1.0, 0.22},
    {"ETN", "Eaton Corporation plc", "Industrials", "Specialty Industrial Machinery", "NYSE", 350, 0.39, 35, 1.2, 1.2, 0.32},
    {"FDX", "FedEx Corporation", "Industrials", "Integrated Freight & Logistics", "NYSE", 280, 0.24, 16, 2.1, 1.2, 0.32},
    {"MMM", "3M Company", "Industrials", "Conglomerates", "NYSE", 170, 0.53, 24, 1.7, 1.0, 0.28},
    // Energy
    {"XOM", "Exxon Mobil Corporation", "Energy", "Oil & Gas Integrated", "NYSE", 117, 4.26, 16, 3.5, 0.5, 0.24},
    {"CVX", "Chevron Corporation", "Energy", "Oil & Gas Integrated", "NYSE", 150, 2.00, 20, 4.5, 0.7, 0.24},
    {"COP", "ConocoPhillips", "Energy", "Oil & Gas E&P", "NYSE", 90, 1.24, 12, 3.5, 0.8, 0.30},
    {"SLB", "SLB N.V.", "Energy", "Oil & Gas Equipment & Services", "NYSE", 36, 1.36, 13, 3.1, 1.0, 0.35},
    {"EOG", "EOG Resources, Inc.", "Energy", "Oil & Gas E&P", "NYSE", 110, 0.55, 11, 3.5, 0.8, 0.30},
    {"OXY", "Occidental Petroleum Corporation", "Energy", "Oil & Gas E&P", "NYSE", 42, 0.98, 25, 2.2, 1.0, 0.35},
    {"PSX", "Phillips 66", "Energy", "Oil & Gas Refining & Marketing", "NYSE", 135, 0.41, 30, 3.5, 1.0, 0.30},
    {"MPC", "Marathon Petroleum Corporation", "Energy", "Oil & Gas Refining & Marketing", "NYSE", 185, 0.31, 25, 2.0, 1.0, 0.32},
    {"KMI", "Kinder Morgan, Inc.", "Energy", "Oil & Gas Midstream", "NYSE", 27, 2.22, 22, 4.3, 0.7, 0.22},
    // Utilities
    {"NEE", "NextEra Energy, Inc.", "Utilities", "Utilities - Regulated Electric", "NYSE", 85, 2.06, 27, 2.7, 0.6, 0.25},
    {"DUK", "Duke Energy Corporation", "Utilities", "Utilities - Regulated Electric", "NYSE", 118, 0.78, 19, 3.6, 0.4, 0.17},
    {"SO", "The Southern Company", "Utilities", "Utilities - Regulated Electric", "NYSE", 88, 1.10, 21, 3.4, 0.4, 0.17},
    {"CEG", "Constellation Energy Corporation", "Utilities", "Utilities - Renewable", "NASDAQ", 350, 0.31, 35, 0.5, 1.2, 0.50},
    {"D", "Dominion Energy, Inc.", "Utilities", "Utilities - Regulated Electric", "NYSE", 60, 0.85, 20, 4.5, 0.6, 0.20},
    {"AEP", "American Electric Power Company, Inc.", "Utilities", "Utilities - Regulated Electric", "NASDAQ", 118, 0.53, 17, 3.2, 0.4, 0.18},
    {"VST", "Vistra Corp.", "Utilities", "Utilities - Independent Power Producers", "NYSE", 170, 0.34, 25, 0.5, 1.3, 0.50},
    // Basic Materials
    {"LIN", "Linde plc", "Basic Materials", "Specialty Chemicals", "NASDAQ", 420, 0.47, 30, 1.4, 0.8, 0.18},
    {"SHW", "The Sherwin-Williams Company", "Basic Materials", "Specialty Chemicals", "NYSE", 340, 0.25, 33, 0.9, 1.1, 0.24},
    {"FCX", "Freeport-McMoRan Inc.", "Basic Materials", "Copper", "NYSE", 45, 1.44, 33, 1.3, 1.5, 0.40},
    {"NEM", "Newmont Corporation", "Basic Materials", "Gold", "NYSE", 95, 1.10, 15, 1.0, 0.5, 0.40},
    {"APD", "Air Products and Chemicals, Inc.", "Basic Materials", "Specialty Chemicals", "NYSE", 250, 0.22, 35, 2.8, 0.8, 0.25},
    {"ECL", "Ecolab Inc.", "Basic Materials", "Specialty Chemicals", "NYSE", 265, 0.28, 36, 1.0, 0.9, 0.20},
    {"DOW", "Dow Inc.", "Basic Materials", "Chemicals", "NYSE", 23, 0.71, 0, 3.0, 0.9, 0.35},
    {"NUE", "Nucor Corporation", "Basic Materials", "Steel", "NYSE", 160, 0.23, 25, 1.4, 1.5, 0.35},
    // Real Estate
    {"PLD", "Prologis, Inc.", "Real Estate", "REIT - Industrial", "NYSE", 125, 0.93, 36, 3.2, 1.1, 0.26},
    {"AMT", "American Tower Corporation", "Real Estate", "REIT - Specialty", "NYSE", 180, 0.47, 28, 3.7, 0.9, 0.25},
    {"EQIX", "Equinix, Inc.", "Real Estate", "REIT - Specialty", "NASDAQ", 770, 0.098, 75, 2.4, 0.9, 0.25},
    {"O", "Realty Income Corporation", "Real Estate", "REIT - Retail", "NYSE", 57, 0.91, 55, 5.6, 0.8, 0.20},
    {"SPG", "Simon Property Group, Inc.", "Real Estate", "REIT - Retail", "NYSE", 185, 0.33, 28, 4.6, 1.4, 0.26},
    {"PSA", "Public Storage", "Real Estate", "REIT - Industrial", "NYSE", 275, 0.18, 28, 4.3, 0.7, 0.22},
    {"WELL", "Welltower Inc.", "Real Estate", "REIT - Healthcare Facilities", "NYSE", 200, 0.68, 140, 1.5, 0.9, 0.24},
    {"CCI", "Crown Castle Inc.", "Real Estate", "REIT - Specialty", "NYSE", 90, 0.44, 0, 4.7, 0.9, 0.28},
};

// A fund or an index: reference price, shares (billions; 0 for an index), dividend yield,
// beta, the sector it follows (empty: the broad market) and that sector's loading, its own
// annual noise, and whether it is an index.
struct FundRow {
    // Funds, indexes and commodity funds share this row. An empty sector means the row follows
    // only the broad market, and those rows carry a sector_loading of 0. The sector string also
    // names the factor the loading applies to, so rows with the same sector text move together.
    std::string_view symbol, name, sector, exchange;
    // Unlike a stock's volatility, idio is already the instrument's own annual noise and goes
    // straight into idio_volatility. shares_billions is 0 for every index row, so an index's
    // shares_outstanding is 0. Its volume is set separately in build() for that reason.
    double price, shares_billions, dividend, beta, sector_loading, idio;
    AssetClass cls;
};

// This table holds exchange-traded funds and indexes, told apart only by cls. build() keys the
// industry label and the fixed index volume off that field. The bond, dollar and country funds
// have an empty sector and their own beta, some of them negative, so they load on the market
// factor alone.
constexpr FundRow funds[] = {
    {"SPY", "SPDR S&P 500 ETF Trust", "", "NYSE Arca", 685, 0.92, 1.1, 1.0, 0, 0.01, AssetClass::etf},
    {"QQQ", "Invesco QQQ Trust", "Technology", "NASDAQ", 620, 0.62, 0.5, 1.15, 0.5, 0.02, AssetClass::etf},
    {"DIA", "SPDR Dow Jones Industrial Average ETF Trust", "", "NYSE Arca", 480, 0.07, 1.5, 0.9, 0, 0.02, AssetClass::etf},
    {"IWM", "iShares Russell 2000 ETF", "", "NYSE Arca", 245, 0.26, 1.1, 1.2, 0, 0.08, AssetClass::etf},
    {"VOO", "Vanguard S&P 500 ETF", "", "NYSE Arca", 630, 1.4, 1.2, 1.0, 0, 0.01, AssetClass::etf},
    {"VTI", "Vanguard Total Stock Market ETF", "", "NYSE Arca", 335, 1.6, 1.2, 1.02, 0, 0.02, AssetClass::etf},
    {"XLK", "Technology Select Sector SPDR Fund", "Technology", "NYSE Arca", 290, 0.26, 0.6, 1.2, 1.0, 0.01, AssetClass::etf},
    {"XLF", "Financial Select Sector SPDR Fund", "Financial Services", "NYSE Arca", 54, 0.95, 1.4, 1.05, 1.0, 0.01, AssetClass::etf},
    {"XLV", "Health Care Select Sector SPDR Fund", "Healthcare", "NYSE Arca", 150, 0.25, 1.6, 0.6, 1.0, 0.01, AssetClass::etf},
    {"XLE", "Energy Select Sector SPDR Fund", "Energy", "NYSE Arca", 90, 0.38, 3.3, 0.75, 1.0, 0.01, AssetClass::etf},
    {"XLY", "Consumer Discretionary Select Sector SPDR Fund", "Consumer Cyclical", "NYSE Arca", 235, 0.09, 0.7, 1.25, 1.0, 0.01, AssetClass::etf},
    {"XLP", "Consumer Staples Select Sector SPDR Fund", "Consumer Defensive", "NYSE Arca", 78, 0.21, 2.6, 0.55, 1.0, 0.01, AssetClass::etf},
    {"XLI", "Industrial Select Sector SPDR Fund", "Industrials", "NYSE Arca", 155, 0.14, 1.3, 1.05, 1.0, 0.01, AssetClass::etf},
    {"XLU", "Utilities Select Sector SPDR Fund", "Utilities", "NYSE Arca", 85, 0.22, 2.8, 0.6, 1.0, 0.01, AssetClass::etf},
    {"XLB", "Materials Select Sector SPDR Fund", "Basic Materials", "NYSE Arca", 90, 0.06, 1.9, 1.0, 1.0, 0.01, AssetClass::etf},
    {"XLRE", "Real Estate Select Sector SPDR Fund", "Real Estate", "NYSE Arca", 42, 0.18, 3.2, 0.95, 1.0, 0.01, AssetClass::etf},
    {"XLC", "Communication Services Select Sector SPDR Fund", "Communication Services", "NYSE Arca", 115, 0.2, 1.0, 1.0, 1.0, 0.01, AssetClass::etf},
    {"KRE", "SPDR S&P Regional Banking ETF", "Financial Services", "NYSE Arca", 62, 0.06, 2.6, 1.2, 1.1, 0.12, AssetClass::etf},
    {"SMH", "VanEck Semiconductor ETF", "Technology", "NASDAQ", 340, 0.09, 0.4, 1.5, 1.2, 0.10, AssetClass::etf},
    {"TLT", "iShares 20+ Year Treasury Bond ETF", "", "NASDAQ", 88, 0.55, 4.3, -0.15, 0, 0.12, AssetClass::etf},
    {"HYG", "iShares iBoxx $ High Yield Corporate Bond ETF", "", "NYSE Arca", 80, 0.2, 5.8, 0.25, 0, 0.03, AssetClass::etf},
    {"UUP", "Invesco DB US Dollar Index Bullish Fund", "", "NYSE Arca", 27, 0.02, 0, -0.1, 0, 0.07, AssetClass::etf},
    {"EWU", "iShares MSCI United Kingdom ETF", "", "NYSE Arca", 41, 0.07, 3.4, 0.7, 0, 0.13, AssetClass::etf},
    {"EWG", "iShares MSCI Germany ETF", "", "NYSE Arca", 42, 0.05, 2.1, 0.85, 0, 0.15, AssetClass::etf},
    {"EWQ", "iShares MSCI France ETF", "", "NYSE Arca", 44, 0.01, 2.4, 0.8, 0, 0.15, AssetClass::etf},
    {"EWJ", "iShares MSCI Japan ETF", "", "NYSE Arca", 80, 0.18, 1.9, 0.65, 0, 0.16, AssetClass::etf},
    {"EWH", "iShares MSCI Hong Kong ETF", "", "NYSE Arca", 21, 0.03, 3.0, 0.6, 0, 0.2, AssetClass::etf},
    {"FEZ", "SPDR EURO STOXX 50 ETF", "", "NYSE Arca", 60, 0.07, 2.5, 0.85, 0, 0.14, AssetClass::etf},
    {"EWA", "iShares MSCI Australia ETF", "", "NYSE Arca", 26, 0.06, 3.6, 0.75, 0, 0.15, AssetClass::etf},
    {"^GSPC", "S&P 500", "", "INDEX", 6850, 0, 0, 1.0, 0, 0.005, AssetClass::index},
    {"^DJI", "Dow Jones Industrial Average", "", "INDEX", 48000, 0, 0, 0.9, 0, 0.02, AssetClass::index},
    {"^IXIC", "NASDAQ Composite", "Technology", "INDEX", 23200, 0, 0, 1.15, 0.45, 0.02, AssetClass::index},
    {"^NDX", "NASDAQ-100", "Technology", "INDEX", 25500, 0, 0, 1.15, 0.5, 0.02, AssetClass::index},
    {"^RUT", "Russell 2000", "", "INDEX", 2480, 0, 0, 1.2, 0, 0.08, AssetClass::index},
};

// Commodity funds, by group (their group is their "sector" factor).
constexpr FundRow commodities[] = {
    {"GLD", "SPDR Gold Shares", "Precious Metals", "NYSE Arca", 395, 0.33, 0, 0.05, 1.0, 0.12, AssetClass::commodity},
    {"SLV", "iShares Silver Trust", "Precious Metals", "NYSE Arca", 52, 0.5, 0, 0.2, 1.5, 0.22, AssetClass::commodity},
    {"PPLT", "abrdn Platinum ETF Trust", "Precious Metals", "NYSE Arca", 150, 0.02, 0, 0.3, 1.0, 0.22, AssetClass::commodity},
    {"PALL", "abrdn Palladium ETF Trust", "Precious Metals", "NYSE Arca", 135, 0.005, 0, 0.3, 0.8, 0.30, AssetClass::commodity},
    {"USO", "United States Oil Fund, LP", "Energy Commodities", "NYSE Arca", 72, 0.02, 0, 0.3, 2.5, 0.15, AssetClass::commodity},
    {"BNO", "United States Brent Oil Fund, LP", "Energy Commodities", "NYSE Arca", 29, 0.005, 0, 0.3, 2.4, 0.15, AssetClass::commodity},
    {"UNG", "United States Natural Gas Fund, LP", "Energy Commodities", "NYSE Arca", 14, 0.08, 0, 0.1, 1.0, 0.50, AssetClass::commodity},
    {"UGA", "United States Gasoline Fund, LP", "Energy Commodities", "NYSE Arca", 62, 0.002, 0, 0.3, 2.2, 0.18, AssetClass::commodity},
    {"CPER", "United States Copper Index Fund", "Industrial Metals", "NYSE Arca", 31, 0.008, 0, 0.5, 1.5, 0.15, AssetClass::commodity},
    {"CORN", "Teucrium Corn Fund", "Agriculture", "NYSE Arca", 18, 0.008, 0, 0.1, 1.2, 0.18, AssetClass::commodity},
    {"WEAT", "Teucrium Wheat Fund", "Agriculture", "NYSE Arca", 4.5, 0.05, 0, 0.1, 1.2, 0.25, AssetClass::commodity},
    {"SOYB", "Teucrium Soybean Fund", "Agriculture", "NYSE Arca", 22, 0.002, 0, 0.1, 1.0, 0.16, AssetClass::commodity},
    {"DBA", "Invesco DB Agriculture Fund", "Agriculture", "NYSE Arca", 26, 0.03, 0, 0.15, 1.0, 0.08, AssetClass::commodity},
    {"CANE", "Teucrium Sugar Fund", "Agriculture", "NYSE Arca", 10, 0.001, 0, 0.1, 0.8, 0.25, AssetClass::commodity},
};

// The exchange's top pairs: base, name, price, circulating supply, loading on the crypto
// factor, own annual noise, daily base volume.
struct CryptoRow {
    // These rows describe exchange trading pairs against a stablecoin quote. build() files every
    // one under the same "Crypto" sector, so all of them share one factor and differ only in their
    // loading on it.
    std::string_view symbol, name;
    // loading becomes sector_loading on the shared crypto factor. supply is stored as
    // shares_outstanding. volume is the daily traded amount in base units and is used as given,
    // not derived from supply. tick is the row's own price increment and is needed because these
    // prices run from tens of thousands down to fractions of a unit.
    double price, supply, loading, idio, volume, tick;
};

// Prices span about nine orders of magnitude, so each row's tick is chosen so that the price stays
// well above one tick. A row at price 0.15 with tick 0.00001 has 15,000 ticks per unit of price.
constexpr CryptoRow cryptos[] = {
    {"BTCUSDT", "Bitcoin", 95000, 19.95e6, 0.9, 0.20, 160e3, 0.1},
    {"ETHUSDT", "Ethereum", 3300, 120.7e6, 1.15, 0.30, 3.2e6, 0.01},
    {"BNBUSDT", "BNB", 900, 139e6, 0.8, 0.30, 1.1e6, 0.01},
    {"XRPUSDT", "XRP", 2.1, 60e9, 1.1, 0.50, 900e6, 0.0001},
    {"ADAUSDT", "Cardano", 0.45, 36e9, 1.2, 0.50, 900e6, 0.0001},
    {"SOLUSDT", "Solana", 140, 560e6, 1.3, 0.45, 30e6, 0.01},
    {"DOGEUSDT", "Dogecoin", 0.15, 151e9, 1.3, 0.60, 6e9, 0.00001},
    {"DOTUSDT", "Polkadot", 2.3, 1.6e9, 1.2, 0.50, 90e6, 0.001},
    {"MATICUSDT", "Polygon", 0.2, 10e9, 1.2, 0.55, 300e6, 0.0001},
    {"LTCUSDT", "Litecoin", 85, 76e6, 1.0, 0.45, 2.5e6, 0.01},
    {"AVAXUSDT", "Avalanche", 14, 425e6, 1.3, 0.50, 25e6, 0.001},
    {"LINKUSDT", "Chainlink", 14, 680e6, 1.2, 0.45, 30e6, 0.001},
    {"UNIUSDT", "Uniswap", 6, 630e6, 1.2, 0.55, 20e6, 0.001},
    {"ATOMUSDT", "Cosmos", 2.3, 480e6, 1.1, 0.50, 25e6, 0.001},
    {"ETCUSDT", "Ethereum Classic", 13, 153e6, 1.0, 0.50, 6e6, 0.001},
    {"XLMUSDT", "Stellar", 0.25, 32e9, 1.0, 0.55, 300e6, 0.00001},
    {"NEARUSDT", "NEAR Protocol", 1.9, 1.28e9, 1.3, 0.55, 60e6, 0.001},
    {"APTUSDT", "Aptos", 1.8, 700e6, 1.3, 0.55, 40e6, 0.001},
    {"FILUSDT", "Filecoin", 1.5, 700e6, 1.2, 0.55, 50e6, 0.001},
    {"ARBUSDT", "Arbitrum", 0.22, 5.4e9, 1.3, 0.55, 300e6, 0.0001},
};

// Currency pairs: price, loading on the dollar factor (+1: USD is the base), own noise.
struct ForexRow {
    // dollar_loading is the sign and strength of the pair's exposure to the shared "US Dollar"
    // factor. It is +1 when USD is the base currency, negative when USD is the quote, and 0 for
    // crosses without USD. Rising dollar strength therefore lifts USD-base pairs and lowers
    // USD-quote pairs together.
    std::string_view symbol, name;
    // There is no volume or tick field here. build() gives every pair the same average volume and
    // picks the tick from the price alone.
    double price, dollar_loading, idio;
};

// The cross pairs have a loading of 0, so under this model they move only by their own noise. They
// carry no dollar factor even though both of their legs are quoted against USD elsewhere in the
// table.
constexpr ForexRow pairs[] = {
    {"EURUSD", "EUR/USD", 1.17, -1, 0.04}, {"GBPUSD", "GBP/USD", 1.34, -0.9, 0.05},
    {"USDJPY", "USD/JPY", 155, 0.9, 0.07}, {"USDCHF", "USD/CHF", 0.80, 1, 0.05},
    {"AUDUSD", "AUD/USD", 0.66, -0.8, 0.07}, {"USDCAD", "USD/CAD", 1.38, 0.6, 0.04},
    {"NZDUSD", "NZD/USD", 0.58, -0.8, 0.07}, {"EURGBP", "EUR/GBP", 0.873, 0, 0.05},
    {"EURJPY", "EUR/JPY", 181, 0, 0.08}, {"GBPJPY", "GBP/JPY", 207, 0, 0.09},
    {"EURCHF", "EUR/CHF", 0.935, 0, 0.04}, {"EURAUD", "EUR/AUD", 1.77, 0, 0.07},
    {"AUDJPY", "AUD/JPY", 102, 0, 0.10}, {"CADJPY", "CAD/JPY", 112, 0, 0.08},
    {"GBPCHF", "GBP/CHF", 1.07, 0, 0.06}, {"USDMXN", "USD/MXN", 18.2, 0.6, 0.11},
    {"USDTRY", "USD/TRY", 42.5, 0.3, 0.08}, {"USDZAR", "USD/ZAR", 17.0, 0.6, 0.13},
    {"USDSEK", "USD/SEK", 9.3, 0.9, 0.06}, {"USDNOK", "USD/NOK", 10.1, 0.9, 0.08},
    {"USDSGD", "USD/SGD", 1.29, 0.7, 0.03}, {"USDHKD", "USD/HKD", 7.78, 0.02, 0.004},
};
// clang-format on

double stock_idio(double volatility, double beta) {
    // The model splits a stock's annual variance into a market part (beta times the market factor
    // volatility), a sector part (loading 1.0 times the sector factor volatility) and an
    // idiosyncratic part. This function solves that split for the idiosyncratic part, given the
    // total volatility from the row.
    const double m = beta * market_factor_volatility;
    // The sector term carries no loading because build() gives every stock a sector_loading of
    // 1.0. If that loading changed, this term would also need scaling to keep the variances adding
    // up.
    const double s = sector_factor_volatility;
    // The floor of 0.05 squared stops the square root from taking a negative number when beta and
    // the factors already explain more than the total variance. It also leaves every stock at
    // least 5% own volatility. For example, if the two factor terms add up to more than 0.27
    // squared (0.0729) for a row with volatility 0.27, the result is exactly 0.05, and that
    // stock's total volatility then comes out above the row's figure.
    return std::sqrt(std::max(volatility * volatility - m * m - s * s, 0.05 * 0.05));
}

// Sub-unit prices get a finer tick so that a quote keeps its precision. A price of 0.45 would move
// in steps of 0.0001 rather than 0.01. With the stock rows as listed, every price is at least 8,
// so every stock gets 0.01.
double equity_tick(double price) { return price < 1 ? 0.0001 : 0.01; }

// The tables are appended in a fixed order: stocks, then funds and indexes, then commodity funds,
// then crypto, then currencies. Each instrument's position, and so its index, depends on that
// order and on the row order within each table.
std::vector<Instrument> build() {
    // Each Instrument is built with designated initializers. Any field not named for a class keeps
    // the default from its declaration, for example pe_ratio for funds, and dividend_yield and
    // shares_outstanding for currencies.
    std::vector<Instrument> all;
    // For a row with 14.9 billion shares, 14.9e9 times 0.005 gives an average of 74.5 million
    // shares traded a day. Volume therefore scales with company size rather than with price.
    constexpr double turnover = 0.005;  // shares traded a day, as a share of those outstanding
    // Every stock gets the same annual drift of 0.08 and a sector loading of 1.0. Only beta and
    // the derived idiosyncratic volatility set stocks apart in how they move. No calendar is named
    // here, so stocks keep the Instrument's default calendar.
    for (const auto& r : stocks) {
        // shares_outstanding and average_volume both come from shares_billions times 1e9, so a
        // stock's daily volume is always 0.5% of its shares outstanding.
        all.push_back({.symbol = r.symbol,
                       .name = r.name,
                       .sector = r.sector,
                       .industry = r.industry,
                       .exchange = r.exchange,
                       .asset_class = AssetClass::stock,
                       .reference_price = r.price,
                       .shares_outstanding = r.shares_billions * 1e9,
                       .pe_ratio = r.pe,
                       .dividend_yield = r.dividend,
                       .beta = r.beta,
                       .sector_loading = 1.0,
                       .idio_volatility = stock_idio(r.volatility, r.beta),
                       .annual_drift = 0.08,
                       .average_volume = r.shares_billions * 1e9 * turnover,
                       .tick_size = equity_tick(r.price)});
    }
    // Wrapping both tables in spans of the same row type lets one loop body serve funds, indexes
    // and commodity funds alike. The funds table comes first, so commodity funds follow all funds
    // and indexes in the universe.
    for (std::span<const FundRow> table : {std::span<const FundRow>(funds), std::span<const FundRow>(commodities)}) {
        // Rows differ only through cls. It picks the industry label ("Index", "Commodity Fund" or
        // "Exchange Traded Fund"), the drift (0.02 for commodity funds, 0.07 for the rest) and
        // whether the volume is fixed or derived from shares.
        for (const auto& r : table) {
            // Index rows have 0 shares, so the share-based volume rule would give them nothing.
            // This flag switches them to a fixed 2.5e9 a day instead.
            const bool index = r.cls == AssetClass::index;
            // Non-index volume is 6% of shares outstanding, with a floor of one million a day. A
            // row with 0.005 billion shares would give 0.3 million and is raised to 1e6. A row
            // with 0.92 billion shares gives 55.2 million. Every row here gets a tick of 0.01
            // regardless of price.
            all.push_back(
                {.symbol = r.symbol,
                 .name = r.name,
                 .sector = r.sector,
                 .industry =
                     index ? "Index" : (r.cls == AssetClass::commodity ? "Commodity Fund" : "Exchange Traded Fund"),
                 .exchange = r.exchange,
                 .asset_class = r.cls,
                 .reference_price = r.price,
                 .shares_outstanding = r.shares_billions * 1e9,
                 .dividend_yield = r.dividend,
                 .beta = r.beta,
                 .sector_loading = r.sector_loading,
                 .idio_volatility = r.idio,
                 .annual_drift = r.cls == AssetClass::commodity ? 0.02 : 0.07,
                 .average_volume = index ? 2.5e9 : std::max(r.shares_billions * 1e9 * 0.06, 1e6),
                 .tick_size = 0.01});
        }
    }
    // All crypto pairs share a beta of 0.3 on the market factor, an exchange of "BINANCE", a drift
    // of 0.10 and an every-day calendar, so they trade on weekends when the weekday classes do
    // not. The per-row loading on the "Crypto" sector factor is what sets each coin's co-movement
    // apart.
    for (const auto& r : cryptos) {
        // Circulating supply fills shares_outstanding. Anything computed from shares outstanding
        // elsewhere therefore uses supply for these instruments.
        all.push_back({.symbol = r.symbol,
                       .name = r.name,
                       .sector = "Crypto",
                       .industry = "Cryptocurrency",
                       .exchange = "BINANCE",
                       .asset_class = AssetClass::crypto,
                       .reference_price = r.price,
                       .shares_outstanding = r.supply,
                       .beta = 0.3,
                       .sector_loading = r.loading,
                       .idio_volatility = r.idio,
                       .annual_drift = 0.10,
                       .average_volume = r.volume,
                       .tick_size = r.tick,
                       .calendar = TradingCalendar::every_day});
    }
    // Currencies have a beta of 0 and a drift of 0, so their only shared movement is the dollar
    // factor through sector_loading. They trade on a weekday calendar and all carry the same
    // average volume of 250 thousand.
    for (const auto& r : pairs) {
        // The tick follows the price level: above 20 it is 0.001, otherwise 0.00001. A pair at 155
        // moves in steps of 0.001, while one at 1.17 moves in steps of 0.00001.
        all.push_back({.symbol = r.symbol,
                       .name = r.name,
                       .sector = "US Dollar",
                       .industry = "Currency",
                       .exchange = "FX",
                       .asset_class = AssetClass::forex,
                       .reference_price = r.price,
                       .beta = 0,
                       .sector_loading = r.dollar_loading,
                       .idio_volatility = r.idio,
                       .annual_drift = 0,
                       .average_volume = 250e3,
                       .tick_size = r.price > 20 ? 0.001 : 0.00001,
                       .calendar = TradingCalendar::weekdays});
    }
    // This runs after every table is appended, so each instrument's index equals its position in
    // the vector that universe() returns. The index would go stale if instruments were inserted or
    // reordered after this loop.
    for (std::size_t i = 0; i < all.size(); ++i) all[i].index = i;
    // The vector is returned by value and moved out. build() is called only from universe(), and
    // only once.
    return all;
}

}  // namespace

// This is the single source of the instrument list. Because build() draws only on constexpr tables
// and fixed constants, the contents and order come out the same on every run.
const std::vector<Instrument>& universe() {
    // A function-local static is initialized once, on the first call. C++ makes that
    // initialization thread-safe, so concurrent first callers all wait for the single build().
    static const std::vector<Instrument> all = build();
    // The reference stays valid for the rest of the program, so callers may keep it, or pointers
    // into it, across calls.
    return all;
}

}  // namespace zv::market::detail
